"""statsmodels' side of the fit race (bench/race.R), one model per call:

  python3 statsmodels_race.py CONFIG.json

CONFIG holds the model ("regression" or "ar"), k, order, the switching flags,
the files of y (one value a line), of exog and exog_tvtp (rows of
space-separated values), the number of timed fits and, optionally,
parameters by statsmodels' names. The script prints, one "key value" a
line: the median seconds of fit() from its defaults, its log-likelihood,
and the log-likelihood at the given parameters (the check that both sides
compute the same model).
"""

import json
import sys
import time
import warnings

import numpy as np
from statsmodels.tsa.regime_switching.markov_autoregression import MarkovAutoregression
from statsmodels.tsa.regime_switching.markov_regression import MarkovRegression


def load(path):
    return None if path is None else np.atleast_2d(np.loadtxt(path, ndmin=2))


def build(config):
    y = np.loadtxt(config["y"])
    exog = load(config.get("exog"))
    tvtp = load(config.get("tvtp"))
    if config["model"] == "regression":
        return MarkovRegression(y, k_regimes=config["k"], exog=exog,
                                exog_tvtp=tvtp,
                                switching_trend=config["switching_trend"],
                                switching_exog=config.get("switching_exog", False),
                                switching_variance=config["switching_variance"])
    return MarkovAutoregression(y, k_regimes=config["k"], order=config["order"],
                                exog_tvtp=tvtp,
                                switching_ar=config["switching_ar"],
                                switching_variance=config["switching_variance"])


def resolve(given, names):
    """A non-switching exogenous coefficient "x1" under statsmodels' label
    for it ("x1[1]" in some versions)."""
    out = {}
    for key, value in given.items():
        if key not in names:
            alt = [n for n in names if n.startswith(key + "[")]
            if len(alt) == 1:
                key = alt[0]
        out[key] = value
    return out


def main(path):
    with open(path) as f:
        config = json.load(f)
    model = build(config)
    given = resolve(config.get("params") or {}, list(model.param_names))
    if given:
        names = list(model.param_names)
        if set(given) != set(names):
            print("error parameters given %s; the model's are %s" % (sorted(given), names))
            return 1
        print("loglik_at %.10f" % model.loglike(np.array([given[n] for n in names])))
    times, llf = [], None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(config.get("reps", 3)):
            t0 = time.perf_counter()
            try:
                res = model.fit()
            except Exception:  # a failed fit() from its defaults: no time
                print("fit_seconds nan")
                print("fit_loglik nan")
                return 0
            times.append(time.perf_counter() - t0)
            llf = res.llf
    print("fit_seconds %.6e" % float(np.median(times)))
    print("fit_loglik %.10f" % llf)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
