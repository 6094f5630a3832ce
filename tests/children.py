"""What the tests that start interpreters share."""

# Seconds a test waits for an interpreter that it started before it takes it for hung: many times what the
# slowest one takes on a machine that runs twice as many busy processes as it has cores.
DEADLINE = 600
