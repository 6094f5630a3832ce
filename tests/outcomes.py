"""What a call gives, in a form two calls can be compared by."""
import warnings


def outcome(call):
    """call()'s result, or its exception's (class, message); and its warnings as sorted (category name,
    message) pairs."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = call()
        except Exception as e:
            result = (type(e), str(e))
    return result, sorted({(w.category.__name__, str(w.message)) for w in caught})
