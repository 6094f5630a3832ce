"""The meta-estimators read their parameters in the order the plain steps read them."""
import numpy as np
import pytest

from dorv.augmentation import CategoryBalanceAugmentedClassifier, CategoryBalanceAugmentedRegressor
from sklearn.dummy import DummyClassifier, DummyRegressor

# category_balance_augment(X, y, columns=self.columns, ..., sample_weight_mode=self.sample_weight_mode)
AUGMENT_KEYWORDS = ["columns", "balance_strength", "shuffle", "random_state", "sample_weight_mode"]


def recording(cls):
    class Recording(cls):
        def __getattribute__(self, name):
            if name in AUGMENT_KEYWORDS:
                object.__getattribute__(self, "reads").append(name)
            return super().__getattribute__(name)
    Recording.__name__ = cls.__name__
    return Recording


@pytest.mark.parametrize("cls, inner", [(CategoryBalanceAugmentedRegressor, DummyRegressor),
                                        (CategoryBalanceAugmentedClassifier, DummyClassifier)])
def test_category_balance_fit_reads_the_keywords_in_order(cls, inner):
    X = np.column_stack([np.arange(12) % 3, np.arange(12.0)])
    y = np.arange(12) % 2
    est = recording(cls)(inner(), columns=0, random_state=0)
    est.reads = []
    est.fit(X, y)
    # self.columns for _resolve_columns_and_groups, then the six keywords of the call
    assert est.reads[:6] == ["columns"] + AUGMENT_KEYWORDS
