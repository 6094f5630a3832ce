import pytest


def test_the_type_alias_is_not_exported():
    with pytest.raises(ImportError):
        exec("from dorv.metrics import MultioutputType", {})


def test_modules_load_in_import_order(import_order):
    # the scorer's module loads the whole augmentation package before _fvu loads _log_metrics
    asked = import_order("import dorv.metrics")
    augmentation = [n for n in asked if n.startswith("dorv.augmentation")]
    assert asked == ["dorv.metrics", "dorv.metrics._balanced_scorer", *augmentation, "dorv.metrics._fvu",
                     "dorv.metrics._log_metrics"]
    assert augmentation[0] == "dorv.augmentation"
    assert "dorv.augmentation._category_balance_augmentation" in augmentation
