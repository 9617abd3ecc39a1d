"""statsmodels' Markov-switching models as a benchmark peer of dravon.

Called by bench/peers.R, one model per call:

  python3 statsmodels_peer.py MODEL DATA.csv [name=value ...] [--fit] [--budget S]

MODEL is "regression" (MarkovRegression, switching constant, common
variance) or "arQ" / "arQs" (MarkovAutoregression of order Q with a switching
mean; "s" adds switching AR coefficients). DATA.csv holds one value a line.
The name=value pairs give the parameters by statsmodels' names (all of them);
the script prints, one "key value" a line, the log-likelihood there, the
median seconds per loglike() call, and with --fit the default fit()'s
seconds, log-likelihood and function evaluations.
"""

import sys
import time
import warnings

import numpy as np
from statsmodels.tsa.regime_switching.markov_autoregression import MarkovAutoregression
from statsmodels.tsa.regime_switching.markov_regression import MarkovRegression


def build(kind, y):
    if kind == "regression":
        return MarkovRegression(y, k_regimes=2)
    switching_ar = kind.endswith("s")
    order = int(kind[2:].rstrip("s"))
    return MarkovAutoregression(y, k_regimes=2, order=order,
                                switching_ar=switching_ar)


def per_call(f, budget, batches=5):
    """Median seconds per call over batches of at least `budget` seconds."""
    f()
    n = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(n):
            f()
        t = time.perf_counter() - t0
        if t >= budget / 4 or n > 1e6:
            break
        n *= 4
    n = max(1, int(np.ceil(n * budget / max(t, 1e-3))))
    times = []
    for _ in range(batches):
        t0 = time.perf_counter()
        for _ in range(n):
            f()
        times.append((time.perf_counter() - t0) / n)
    return float(np.median(times))


def main(argv):
    kind, data = argv[0], argv[1]
    fit = "--fit" in argv
    budget = 0.25
    if "--budget" in argv:
        budget = float(argv[argv.index("--budget") + 1])
    given = dict(a.split("=", 1) for a in argv[2:] if "=" in a)
    y = np.loadtxt(data)
    model = build(kind, y)
    names = list(model.param_names)
    if set(given) != set(names):
        print("error parameters given %s; the model's are %s" % (sorted(given), names))
        return 1
    params = np.array([float(given[n]) for n in names])
    print("loglik %.10f" % model.loglike(params))
    print("loglike_seconds %.6e" % per_call(lambda: model.loglike(params), budget))
    if fit:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            t0 = time.perf_counter()
            res = model.fit()
            secs = time.perf_counter() - t0
        print("fit_seconds %.6e" % secs)
        print("fit_loglik %.10f" % res.llf)
        ret = res.mle_retvals or {}
        print("fit_evaluations %d" % ret.get("fcalls", -1))
        print("fit_gradient_calls %d" % ret.get("gcalls", -1))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
