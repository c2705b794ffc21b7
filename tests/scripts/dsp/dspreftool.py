"""Runs the dspref probe on numpy arrays, and float32 models of the
renormalised oscillator, shared by the scipy and numpy checks of this folder."""
import os
import subprocess
import tempfile

import numpy as np

import orvtest

TOOL = os.path.join(orvtest.build_dir(), "tests", "dspref")


def run(args, inputs=(), out=None, out_dtype=np.complex64):
    """Writes the arrays of `inputs` to files, runs `dspref` with `args`
    (the strings "IN0", "IN1", ... and "OUT" stand for the files) and answers
    (the output array or None, stdout text)."""
    with tempfile.TemporaryDirectory() as d:
        names = {}
        for i, a in enumerate(inputs):
            names["IN%d" % i] = os.path.join(d, "in%d" % i)
            np.asarray(a).tofile(names["IN%d" % i])
        names["OUT"] = os.path.join(d, "out")
        argv = [TOOL] + [names.get(str(a), str(a)) for a in args]
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        assert p.returncode == 0, (argv, p.stderr.decode())
        y = np.fromfile(names["OUT"], dtype=out_dtype) if out is not None else None
        return y, p.stdout.decode()


def f32(x):
    return np.float32(x)


def mix_double_sum(x, angle, state=None, restart_at=()):
    """The renormalised oscillator in float32: sample n times the multiplier;
    then multiplier = z * increment and z = multiplier * g with
    g = 1.95 - |z|^2 (in double, rounded to float). `restart_at`: sample
    indices where the multiplier restarts from z (a new push of the FFT
    shift filter). Answers the mixed samples."""
    a = f32(angle)
    # The step rounded from double precision, as the C library rounds cosf and
    # sinf (numpy's own float32 cos and sin may be an ulp off).
    ir, ii = f32(np.cos(float(a))), f32(np.sin(float(a)))
    mr, mi = f32(1), f32(0)
    zr, zi = f32(1), f32(0)
    xr = x.real.astype(np.float32)
    xi = x.imag.astype(np.float32)
    yr = np.empty_like(xr)
    yi = np.empty_like(xi)
    restarts = set(restart_at)
    for n in range(len(x)):
        if n in restarts:
            mr, mi = zr, zi
        yr[n] = xr[n] * mr - xi[n] * mi
        yi[n] = xr[n] * mi + xi[n] * mr
        g = f32(1.95 - (float(zr) * float(zr) + float(zi) * float(zi)))
        mr, mi = zr * ir - zi * ii, zr * ii + zi * ir
        zr, zi = mr * g, mi * g
    return (yr + 1j * yi).astype(np.complex64)


def tones(n, freqs, amps=None, phases=None):
    """Sum of complex tones (cycles per sample) in double precision."""
    t = np.arange(n, dtype=np.float64)
    amps = amps or [1.0] * len(freqs)
    phases = phases or [0.0] * len(freqs)
    return sum(a * np.exp(1j * (2 * np.pi * f * t + p)) for f, a, p in zip(freqs, amps, phases))
