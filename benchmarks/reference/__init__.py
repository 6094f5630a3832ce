"""Plain Python/NumPy formulations of dorv's steps, the baselines of the benchmarks."""
