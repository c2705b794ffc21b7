/*
 * Propagates a satellite from its mean orbital elements to an inertial position and velocity at a
 * time near its epoch. It uses a near-earth model with atmospheric drag, plus a deep-space
 * extension with lunar-solar and resonance terms for orbits whose period is 225 minutes or more.
 * The PropagatorRecord constructor calls initialise once, which fills a PropagatorState with every
 * coefficient that depends only on the epoch; for deep orbits it runs deepCommon and then
 * deepInit, in that order, because deepInit reads the DeepCommon that deepCommon fills. Each
 * findPosition call only reads that state: secular terms (plus deepSecular), then deepPeriodics,
 * long-period terms, Kepler's equation and short-period terms, ending in position and velocity
 * vectors. Out-of-range values throw SatelliteException, and a radius below one earth radius
 * throws DecayedException.
 */
#include "satellites/propagatorrecord.h"

#include <cmath>

#include "satellites/orbiterrors.h"
#include "satellites/wgs72.h"

namespace {
constexpr double kTwoPi = 2.0 * M_PI;
// kX2o3 is the exponent that turns a mean motion into a semi-major axis, as in a = (xke / n)^(2/3)
// in findPosition and deepInit.
constexpr double kX2o3 = 2.0 / 3.0;
// Earth rotation rate in radians per minute used by the resonance terms.
constexpr double kRptim = 4.37526908801129966e-3;
}  // namespace

// Everything the model fixes at initialisation. Names follow the symbols of
// the published model so that the formulas can be checked against it.
struct PropagatorState {
    // Mean elements at the epoch (radians, radians per minute).
    double ecco, inclo, nodeo, argpo, mo, no, bstar;
    double epoch;  // days since 1950
    double gsto;   // sidereal time at the epoch
    // Set only when the period reaches 225 minutes; findPosition then runs deepSecular and
    // deepPeriodics and recomputes the inclination-dependent terms.
    bool deep = false;
    // True for a low perigee or any deep orbit; the higher-order drag coefficients d2 to t5cof are
    // then zero and findPosition skips their terms.
    bool isimp = false;

    // Near-earth secular and drag terms.
    double aycof, con41, cc1, cc4, cc5, d2, d3, d4, delmo, eta, argpdot, omgcof, sinmao, t2cof, t3cof, t4cof,
        t5cof, x1mth2, x7thm1, mdot, nodedot, xlcof, xmcof, nodecf;

    // Deep-space terms: lunar-solar periodics and secular rates.
    double e3, ee2, peo, pgho, pho, pinco, plo, se2, se3, sgh2, sgh3, sgh4, sh2, sh3, si2, si3, sl2, sl3, sl4,
        xgh2, xgh3, xgh4, xh2, xh3, xi2, xi3, xl2, xl3, xl4, zmol, zmos;
    // Secular rates of eccentricity, inclination, mean anomaly, node and perigee from sun and
    // moon, per minute; deepSecular multiplies them by t.
    double dedt, didt, dmdt, dnodt, domdt;
    // Resonance: 0 none, 1 one-day (synchronous), 2 half-day.
    int irez = 0;
    // Resonance coefficients: d2201 to d5433 are used only when irez is 2, del1 to del3 only when
    // irez is 1, and xfact and xlamo by both.
    double d2201, d2211, d3210, d3222, d4410, d4422, d5220, d5232, d5421, d5433, del1, del2, del3, xfact, xlamo;
};

namespace {

// Lunar-solar terms at the epoch (the common part of the deep-space set-up).
struct DeepCommon {
    // Scratch values shared by deepCommon and deepInit; the ss and sz members hold the solar pass,
    // the s and z members the lunar pass.
    double snodm, cnodm, sinim, cosim, sinomm, cosomm, day, em, emsq, gam, rtemsq, nm;
    double s1, s2, s3, s4, s5, s6, s7, ss1, ss2, ss3, ss4, ss5, ss6, ss7;
    double sz1, sz2, sz3, sz11, sz12, sz13, sz21, sz22, sz23, sz31, sz32, sz33;
    double z1, z2, z3, z11, z12, z13, z21, z22, z23, z31, z32, z33;
};

// tc is minutes from the epoch; initialise passes 0, so every value here describes the sun and
// moon at the epoch.
void deepCommon(PropagatorState& s, double tc, DeepCommon& c) {
    const double zes = 0.01675, zel = 0.05490, c1ss = 2.9864797e-6, c1l = 4.7968065e-7, zsinis = 0.39785416,
                 zcosis = 0.91744867, zcosgs = 0.1945905, zsings = -0.98088458;
    c.nm = s.no;
    c.em = s.ecco;
    c.snodm = std::sin(s.nodeo);
    c.cnodm = std::cos(s.nodeo);
    c.sinomm = std::sin(s.argpo);
    c.cosomm = std::cos(s.argpo);
    c.sinim = std::sin(s.inclo);
    c.cosim = std::cos(s.inclo);
    c.emsq = c.em * c.em;
    const double betasq = 1.0 - c.emsq;
    c.rtemsq = std::sqrt(betasq);

    // The periodic offsets are zeroed here; deepPeriodics subtracts them from the periodics it
    // computes.
    s.peo = s.pinco = s.plo = s.pgho = s.pho = 0.0;
    // tc / 1440 turns minutes into days, so the lunar and solar angles below advance with the
    // epoch day.
    c.day = s.epoch + 18261.5 + tc / 1440.0;
    // std::fmod keeps the sign of its argument, so this node angle can be negative; only its sine
    // and cosine are used afterwards.
    const double xnodce = std::fmod(4.5236020 - 9.2422029e-4 * c.day, kTwoPi);
    const double stem = std::sin(xnodce);
    const double ctem = std::cos(xnodce);
    const double zcosil = 0.91375164 - 0.03568096 * ctem;
    const double zsinil = std::sqrt(1.0 - zcosil * zcosil);
    const double zsinhl = 0.089683511 * stem / zsinil;
    const double zcoshl = std::sqrt(1.0 - zsinhl * zsinhl);
    c.gam = 5.8351514 + 0.0019443680 * c.day;
    double zx = 0.39785416 * stem / zsinil;
    const double zy = zcoshl * ctem + 0.91744867 * zsinhl * stem;
    zx = std::atan2(zx, zy);
    zx = c.gam + zx - xnodce;
    const double zcosgl = std::cos(zx);
    const double zsingl = std::sin(zx);

    // The first pass starts with the fixed solar angles and the solar constant c1ss; the second
    // pass swaps in the lunar angles computed above.
    double zcosg = zcosgs, zsing = zsings, zcosi = zcosis, zsini = zsinis, zcosh = c.cnodm, zsinh = c.snodm;
    double cc = c1ss;
    const double xnoi = 1.0 / c.nm;
    const double emsq = c.emsq;
    // The same formulas run twice, once for the sun (lsflg 1) and once for the moon (lsflg 2);
    // only the angles and the constant cc differ between passes.
    for (int lsflg = 1; lsflg <= 2; ++lsflg) {
        const double a1 = zcosg * zcosh + zsing * zcosi * zsinh;
        const double a3 = -zsing * zcosh + zcosg * zcosi * zsinh;
        const double a7 = -zcosg * zsinh + zsing * zcosi * zcosh;
        const double a8 = zsing * zsini;
        const double a9 = zsing * zsinh + zcosg * zcosi * zcosh;
        const double a10 = zcosg * zsini;
        const double a2 = c.cosim * a7 + c.sinim * a8;
        const double a4 = c.cosim * a9 + c.sinim * a10;
        const double a5 = -c.sinim * a7 + c.cosim * a8;
        const double a6 = -c.sinim * a9 + c.cosim * a10;

        const double x1 = a1 * c.cosomm + a2 * c.sinomm;
        const double x2 = a3 * c.cosomm + a4 * c.sinomm;
        const double x3 = -a1 * c.sinomm + a2 * c.cosomm;
        const double x4 = -a3 * c.sinomm + a4 * c.cosomm;
        const double x5 = a5 * c.sinomm;
        const double x6 = a6 * c.sinomm;
        const double x7 = a5 * c.cosomm;
        const double x8 = a6 * c.cosomm;

        const double z31 = 12.0 * x1 * x1 - 3.0 * x3 * x3;
        const double z32 = 24.0 * x1 * x2 - 6.0 * x3 * x4;
        const double z33 = 12.0 * x2 * x2 - 3.0 * x4 * x4;
        double z1 = 3.0 * (a1 * a1 + a2 * a2) + z31 * emsq;
        double z2 = 6.0 * (a1 * a3 + a2 * a4) + z32 * emsq;
        double z3 = 3.0 * (a3 * a3 + a4 * a4) + z33 * emsq;
        const double z11 = -6.0 * a1 * a5 + emsq * (-24.0 * x1 * x7 - 6.0 * x3 * x5);
        const double z12 = -6.0 * (a1 * a6 + a3 * a5) + emsq * (-24.0 * (x2 * x7 + x1 * x8) - 6.0 * (x3 * x6 + x4 * x5));
        const double z13 = -6.0 * a3 * a6 + emsq * (-24.0 * x2 * x8 - 6.0 * x4 * x6);
        const double z21 = 6.0 * a2 * a5 + emsq * (24.0 * x1 * x5 - 6.0 * x3 * x7);
        const double z22 = 6.0 * (a4 * a5 + a2 * a6) + emsq * (24.0 * (x2 * x5 + x1 * x6) - 6.0 * (x4 * x7 + x3 * x8));
        const double z23 = 6.0 * a4 * a6 + emsq * (24.0 * x2 * x6 - 6.0 * x4 * x8);
        // Doubles z1 to z3 and adds the betasq part only after z11 to z23 have used the undoubled
        // values, so this order must stay.
        z1 = z1 + z1 + betasq * z31;
        z2 = z2 + z2 + betasq * z32;
        z3 = z3 + z3 + betasq * z33;
        // xnoi is 1/n, so a faster orbit gets smaller lunar-solar coefficients; c.nm must not be
        // zero here.
        const double s3 = cc * xnoi;
        const double s2 = -0.5 * s3 / c.rtemsq;
        const double s4 = s3 * c.rtemsq;
        const double s1 = -15.0 * c.em * s4;
        const double s5 = x1 * x3 + x2 * x4;
        const double s6 = x2 * x3 + x1 * x4;
        const double s7 = x2 * x4 - x1 * x3;

        // Saves the solar results before the variables are reused, then sets the lunar
        // inclination, node and constant for the second pass.
        if (lsflg == 1) {
            c.ss1 = s1; c.ss2 = s2; c.ss3 = s3; c.ss4 = s4; c.ss5 = s5; c.ss6 = s6; c.ss7 = s7;
            c.sz1 = z1; c.sz2 = z2; c.sz3 = z3;
            c.sz11 = z11; c.sz12 = z12; c.sz13 = z13;
            c.sz21 = z21; c.sz22 = z22; c.sz23 = z23;
            c.sz31 = z31; c.sz32 = z32; c.sz33 = z33;
            zcosg = zcosgl;
            zsing = zsingl;
            zcosi = zcosil;
            zsini = zsinil;
            // Combines the lunar node with the satellite node through the angle-difference
            // identities, so the lunar pass works relative to the orbit plane.
            zcosh = zcoshl * c.cnodm + zsinhl * c.snodm;
            zsinh = c.snodm * zcoshl - c.cnodm * zsinhl;
            cc = c1l;
        } else {
            c.s1 = s1; c.s2 = s2; c.s3 = s3; c.s4 = s4; c.s5 = s5; c.s6 = s6; c.s7 = s7;
            c.z1 = z1; c.z2 = z2; c.z3 = z3;
            c.z11 = z11; c.z12 = z12; c.z13 = z13;
            c.z21 = z21; c.z22 = z22; c.z23 = z23;
            c.z31 = z31; c.z32 = z32; c.z33 = z33;
        }
    }

    // Mean anomalies of moon and sun at the epoch; deepPeriodics advances them by znl and zns per
    // minute.
    s.zmol = std::fmod(4.7199672 + 0.22997150 * c.day - c.gam, kTwoPi);
    s.zmos = std::fmod(6.2565837 + 0.017201977 * c.day, kTwoPi);

    // Solar periodic coefficients.
    s.se2 = 2.0 * c.ss1 * c.ss6;
    s.se3 = 2.0 * c.ss1 * c.ss7;
    s.si2 = 2.0 * c.ss2 * c.sz12;
    s.si3 = 2.0 * c.ss2 * (c.sz13 - c.sz11);
    s.sl2 = -2.0 * c.ss3 * c.sz2;
    s.sl3 = -2.0 * c.ss3 * (c.sz3 - c.sz1);
    s.sl4 = -2.0 * c.ss3 * (-21.0 - 9.0 * emsq) * zes;
    s.sgh2 = 2.0 * c.ss4 * c.sz32;
    s.sgh3 = 2.0 * c.ss4 * (c.sz33 - c.sz31);
    s.sgh4 = -18.0 * c.ss4 * zes;
    s.sh2 = -2.0 * c.ss2 * c.sz22;
    s.sh3 = -2.0 * c.ss2 * (c.sz23 - c.sz21);
    // Lunar periodic coefficients.
    s.ee2 = 2.0 * c.s1 * c.s6;
    s.e3 = 2.0 * c.s1 * c.s7;
    s.xi2 = 2.0 * c.s2 * c.z12;
    s.xi3 = 2.0 * c.s2 * (c.z13 - c.z11);
    s.xl2 = -2.0 * c.s3 * c.z2;
    s.xl3 = -2.0 * c.s3 * (c.z3 - c.z1);
    s.xl4 = -2.0 * c.s3 * (-21.0 - 9.0 * emsq) * zel;
    s.xgh2 = 2.0 * c.s4 * c.z32;
    s.xgh3 = 2.0 * c.s4 * (c.z33 - c.z31);
    s.xgh4 = -18.0 * c.s4 * zel;
    s.xh2 = -2.0 * c.s2 * c.z22;
    s.xh3 = -2.0 * c.s2 * (c.z23 - c.z21);
}

// Secular rates and resonance set-up of the deep-space model.
void deepInit(PropagatorState& s, const DeepCommon& c, double eccsq) {
    const double q22 = 1.7891679e-6, q31 = 2.1460748e-6, q33 = 2.2123015e-7, root22 = 1.7891679e-6,
                 root44 = 7.3636953e-9, root54 = 2.1765803e-9, root32 = 3.7393792e-7, root52 = 1.1428639e-7,
                 znl = 1.5835218e-4, zns = 1.19459e-5;
    const double xke = wgs72::xke();
    double em = c.em;
    double emsq = c.emsq;
    const double nm = c.nm;
    const double inclm = s.inclo;
    const double sinim = c.sinim;
    const double cosim = c.cosim;

    s.irez = 0;
    // Picks the resonance from the mean motion in radians per minute. For example, nm = 0.0044
    // lies between 0.0034906585 and 0.0052359877 and gives irez 1. A value from 8.26e-3 to 9.24e-3
    // gives irez 2, but only with eccentricity 0.5 or more.
    if (nm < 0.0052359877 && nm > 0.0034906585) s.irez = 1;
    if (nm >= 8.26e-3 && nm <= 9.24e-3 && em >= 0.5) s.irez = 2;

    // Solar secular terms.
    const double ses = c.ss1 * zns * c.ss5;
    const double sis = c.ss2 * zns * (c.sz11 + c.sz13);
    const double sls = -zns * c.ss3 * (c.sz1 + c.sz3 - 14.0 - 6.0 * emsq);
    const double sghs = c.ss4 * zns * (c.sz31 + c.sz33 - 6.0);
    double shs = -zns * c.ss2 * (c.sz21 + c.sz23);
    // Near-equatorial orbits, within 5.2359877e-2 rad of 0 or pi, get no solar node rate, so the
    // division by sinim below cannot blow up there.
    if (inclm < 5.2359877e-2 || inclm > M_PI - 5.2359877e-2) shs = 0.0;
    if (sinim != 0.0) shs = shs / sinim;
    const double sgs = sghs - cosim * shs;

    // Lunar secular terms.
    s.dedt = ses + c.s1 * znl * c.s5;
    s.didt = sis + c.s2 * znl * (c.z11 + c.z13);
    s.dmdt = sls - znl * c.s3 * (c.z1 + c.z3 - 14.0 - 6.0 * emsq);
    const double sghl = c.s4 * znl * (c.z31 + c.z33 - 6.0);
    double shll = -znl * c.s2 * (c.z21 + c.z23);
    if (inclm < 5.2359877e-2 || inclm > M_PI - 5.2359877e-2) shll = 0.0;
    s.domdt = sgs + sghl;
    s.dnodt = shs;
    // The lunar node term is divided by sin(i) only when it is non-zero; at exactly zero
    // inclination the node and perigee rates keep their undivided values.
    if (sinim != 0.0) {
        s.domdt = s.domdt - cosim / sinim * shll;
        s.dnodt = s.dnodt + shll / sinim;
    }

    const double theta = std::fmod(s.gsto, kTwoPi);
    // Non-resonant orbits stop here, after the secular rates; the resonance fields keep their
    // default values.
    if (s.irez == 0) return;
    // aonv is 1/a in earth radii, from a = (xke / nm)^(2/3); each further power of it scales a
    // higher-degree term below.
    const double aonv = std::pow(nm / xke, kX2o3);

    if (s.irez == 2) {
        // Geopotential resonance of half-day orbits.
        const double cosisq = cosim * cosim;
        // This branch swaps in the epoch eccentricity and its square, and restores them after the
        // coefficients are set.
        const double emo = em;
        em = s.ecco;
        const double emsqo = emsq;
        emsq = eccsq;
        const double eoc = em * emsq;
        const double g201 = -0.306 - (em - 0.64) * 0.440;
        double g211, g310, g322, g410, g422, g520, g521, g532, g533;
        // The g coefficients are piecewise polynomials in em. For em = 0.68 the else branch runs;
        // g520 uses the 1464.74 form because em is at most 0.715, and g533, g521 and g532 use the
        // em < 0.7 set.
        if (em <= 0.65) {
            g211 = 3.616 - 13.2470 * em + 16.2900 * emsq;
            g310 = -19.302 + 117.3900 * em - 228.4190 * emsq + 156.5910 * eoc;
            g322 = -18.9068 + 109.7927 * em - 214.6334 * emsq + 146.5816 * eoc;
            g410 = -41.122 + 242.6940 * em - 471.0940 * emsq + 313.9530 * eoc;
            g422 = -146.407 + 841.8800 * em - 1629.014 * emsq + 1083.4350 * eoc;
            g520 = -532.114 + 3017.977 * em - 5740.032 * emsq + 3708.2760 * eoc;
        } else {
            g211 = -72.099 + 331.819 * em - 508.738 * emsq + 266.724 * eoc;
            g310 = -346.844 + 1582.851 * em - 2415.925 * emsq + 1246.113 * eoc;
            g322 = -342.585 + 1554.908 * em - 2366.899 * emsq + 1215.972 * eoc;
            g410 = -1052.797 + 4758.686 * em - 7193.992 * emsq + 3651.957 * eoc;
            g422 = -3581.690 + 16178.110 * em - 24462.770 * emsq + 12422.520 * eoc;
            if (em > 0.715)
                g520 = -5149.66 + 29936.92 * em - 54087.36 * emsq + 31324.56 * eoc;
            else
                g520 = 1464.74 - 4664.75 * em + 3763.64 * emsq;
        }
        if (em < 0.7) {
            g533 = -919.22770 + 4988.6100 * em - 9064.7700 * emsq + 5542.21 * eoc;
            g521 = -822.71072 + 4568.6173 * em - 8491.4146 * emsq + 5337.524 * eoc;
            g532 = -853.66600 + 4690.2500 * em - 8624.7700 * emsq + 5341.4 * eoc;
        } else {
            g533 = -37995.780 + 161616.52 * em - 229838.20 * emsq + 109377.94 * eoc;
            g521 = -51752.104 + 218913.95 * em - 309468.16 * emsq + 146349.42 * eoc;
            g532 = -40023.880 + 170470.89 * em - 242699.48 * emsq + 115605.82 * eoc;
        }
        const double sini2 = sinim * sinim;
        const double f220 = 0.75 * (1.0 + 2.0 * cosim + cosisq);
        const double f221 = 1.5 * sini2;
        const double f321 = 1.875 * sinim * (1.0 - 2.0 * cosim - 3.0 * cosisq);
        const double f322 = -1.875 * sinim * (1.0 + 2.0 * cosim - 3.0 * cosisq);
        const double f441 = 35.0 * sini2 * f220;
        const double f442 = 39.3750 * sini2 * sini2;
        const double f522 = 9.84375 * sinim *
                            (sini2 * (1.0 - 2.0 * cosim - 5.0 * cosisq) + 0.33333333 * (-2.0 + 4.0 * cosim + 6.0 * cosisq));
        const double f523 = sinim * (4.92187512 * sini2 * (-2.0 - 4.0 * cosim + 10.0 * cosisq) +
                                     6.56250012 * (1.0 + 2.0 * cosim - 3.0 * cosisq));
        const double f542 = 29.53125 * sinim * (2.0 - 8.0 * cosim + cosisq * (-12.0 + 8.0 * cosim + 10.0 * cosisq));
        const double f543 = 29.53125 * sinim * (-2.0 - 8.0 * cosim + cosisq * (12.0 + 8.0 * cosim - 10.0 * cosisq));
        // temp1 gains one factor of aonv per degree (2, 3, 4, 5), so each D coefficient carries
        // (1/a)^degree times n².
        const double xno2 = nm * nm;
        const double ainv2 = aonv * aonv;
        double temp1 = 3.0 * xno2 * ainv2;
        double temp = temp1 * root22;
        s.d2201 = temp * f220 * g201;
        s.d2211 = temp * f221 * g211;
        temp1 = temp1 * aonv;
        temp = temp1 * root32;
        s.d3210 = temp * f321 * g310;
        s.d3222 = temp * f322 * g322;
        temp1 = temp1 * aonv;
        temp = 2.0 * temp1 * root44;
        s.d4410 = temp * f441 * g410;
        s.d4422 = temp * f442 * g422;
        temp1 = temp1 * aonv;
        temp = temp1 * root52;
        s.d5220 = temp * f522 * g520;
        s.d5232 = temp * f523 * g532;
        temp = 2.0 * temp1 * root54;
        s.d5421 = temp * f542 * g521;
        s.d5433 = temp * f543 * g533;
        // The resonant angle for the half-day case starts from M + 2·node − 2·sidereal time at the
        // epoch; deepSecular integrates it from here.
        s.xlamo = std::fmod(s.mo + s.nodeo + s.nodeo - theta - theta, kTwoPi);
        // xfact is the drift rate of the resonant angle apart from the mean motion; deepSecular
        // adds the current xni to it to get xldot.
        s.xfact = s.mdot + s.dmdt + 2.0 * (s.nodedot + s.dnodt - kRptim) - s.no;
        em = emo;
        emsq = emsqo;
    } else {
        // Synchronous (one-day) resonance.
        const double g200 = 1.0 + emsq * (-2.5 + 0.8125 * emsq);
        const double g310 = 1.0 + 2.0 * emsq;
        const double g300 = 1.0 + emsq * (-6.0 + 6.60937 * emsq);
        const double f220 = 0.75 * (1.0 + cosim) * (1.0 + cosim);
        const double f311 = 0.9375 * sinim * sinim * (1.0 + 3.0 * cosim) - 0.75 * (1.0 + cosim);
        double f330 = 1.0 + cosim;
        f330 = 1.875 * f330 * f330 * f330;
        // del1 first holds the common factor 3n²/a²; del2 and del3 read that value before del1 is
        // overwritten with its own term, so the order matters.
        s.del1 = 3.0 * nm * nm * aonv * aonv;
        s.del2 = 2.0 * s.del1 * f220 * g200 * q22;
        s.del3 = 3.0 * s.del1 * f330 * g300 * q33 * aonv;
        s.del1 = s.del1 * f311 * g310 * q31 * aonv;
        // For the one-day case the resonant angle is M + node + perigee − sidereal time, one of
        // each.
        s.xlamo = std::fmod(s.mo + s.nodeo + s.argpo - theta, kTwoPi);
        s.xfact = s.mdot + (s.argpdot + s.nodedot) - kRptim + s.dmdt + s.domdt + s.dnodt - s.no;
    }
}

// Lunar-solar periodics at t applied to the elements.
void deepPeriodics(const PropagatorState& s, double t, double& ep, double& inclp, double& nodep, double& argpp,
                   double& mp) {
    const double zns = 1.19459e-5, zes = 0.01675, znl = 1.5835218e-4, zel = 0.05490;
    // The solar anomaly is advanced to t, and zf adds the first eccentricity term of the equation
    // of centre using zes.
    double zm = s.zmos + zns * t;
    double zf = zm + 2.0 * zes * std::sin(zm);
    double sinzf = std::sin(zf);
    double f2 = 0.5 * sinzf * sinzf - 0.25;
    double f3 = -0.5 * sinzf * std::cos(zf);
    const double ses = s.se2 * f2 + s.se3 * f3;
    const double sis = s.si2 * f2 + s.si3 * f3;
    const double sls = s.sl2 * f2 + s.sl3 * f3 + s.sl4 * sinzf;
    const double sghs = s.sgh2 * f2 + s.sgh3 * f3 + s.sgh4 * sinzf;
    const double shs = s.sh2 * f2 + s.sh3 * f3;
    zm = s.zmol + znl * t;
    zf = zm + 2.0 * zel * std::sin(zm);
    sinzf = std::sin(zf);
    f2 = 0.5 * sinzf * sinzf - 0.25;
    f3 = -0.5 * sinzf * std::cos(zf);
    const double sel = s.ee2 * f2 + s.e3 * f3;
    const double sil = s.xi2 * f2 + s.xi3 * f3;
    const double sll = s.xl2 * f2 + s.xl3 * f3 + s.xl4 * sinzf;
    const double sghl = s.xgh2 * f2 + s.xgh3 * f3 + s.xgh4 * sinzf;
    const double shll = s.xh2 * f2 + s.xh3 * f3;
    // The periodic offsets are subtracted so the corrections are measured against their epoch
    // values.
    const double pe = ses + sel - s.peo;
    const double pinc = sis + sil - s.pinco;
    const double pl = sls + sll - s.plo;
    double pgh = sghs + sghl - s.pgho;
    double ph = shs + shll - s.pho;

    inclp = inclp + pinc;
    ep = ep + pe;
    const double sinip = std::sin(inclp);
    const double cosip = std::cos(inclp);
    // At 0.2 rad of inclination or more, node and perigee take the periodics directly after
    // dividing by sin(i); below that, this division would grow too large.
    if (inclp >= 0.2) {
        ph = ph / sinip;
        pgh = pgh - cosip * ph;
        argpp = argpp + pgh;
        nodep = nodep + ph;
        mp = mp + pl;
    } else {
        // Low inclination: apply the periodics to the node vector (Lyddane).
        const double sinop = std::sin(nodep);
        // Works on the vector (sin i·sin node, sin i·cos node), which stays well defined as
        // inclination nears zero, and recovers the node with atan2.
        const double cosop = std::cos(nodep);
        double alfdp = sinip * sinop;
        double betdp = sinip * cosop;
        const double dalf = ph * cosop + pinc * cosip * sinop;
        const double dbet = -ph * sinop + pinc * cosip * cosop;
        alfdp = alfdp + dalf;
        betdp = betdp + dbet;
        // The node is reduced before xls is built so that xls and the new atan2 result lie on
        // comparable ranges.
        nodep = std::fmod(nodep, kTwoPi);
        double xls = mp + argpp + cosip * nodep;
        const double dls = pl + pgh - pinc * nodep * sinip;
        xls = xls + dls;
        const double xnoh = nodep;
        nodep = std::atan2(alfdp, betdp);
        // atan2 returns a value in (−pi, pi]; if it jumped by more than pi from the old node it is
        // moved by 2·pi, so the node changes smoothly.
        if (std::fabs(xnoh - nodep) > M_PI) {
            if (nodep < xnoh)
                nodep = nodep + kTwoPi;
            else
                nodep = nodep - kTwoPi;
        }
        mp = mp + pl;
        // Perigee is what remains of the longitude xls after the mean anomaly and the node share.
        argpp = xls - mp - cosip * nodep;
    }
}

// Deep-space secular terms and the resonance integration from the epoch to t.
void deepSecular(const PropagatorState& s, double t, double& em, double& argpm, double& inclm, double& mm,
                 double& nodem, double& nm) {
    const double fasx2 = 0.13130908, fasx4 = 2.8843198, fasx6 = 0.37448087, g22 = 5.7686396, g32 = 0.95240898,
                 g44 = 1.8014998, g52 = 1.0508330, g54 = 4.4108898, stepp = 720.0, stepn = -720.0, step2 = 259200.0;
    // theta is the sidereal angle at time t; the final mean anomaly needs it to undo the resonant
    // angle.
    const double theta = std::fmod(s.gsto + t * kRptim, kTwoPi);
    em = em + s.dedt * t;
    inclm = inclm + s.didt * t;
    argpm = argpm + s.domdt * t;
    nodem = nodem + s.dnodt * t;
    mm = mm + s.dmdt * t;
    // Orbits with no resonance use only the linear secular rates above.
    if (s.irez == 0) return;

    // The integration always restarts from the epoch, so its cost grows with |t|: about |t| / 720
    // steps.
    double atime = 0.0;
    double xni = s.no;
    double xli = s.xlamo;
    // Steps of 720 minutes follow the sign of t, so backward propagation integrates backwards.
    const double delt = t > 0.0 ? stepp : stepn;
    double xndt = 0.0, xldot = 0.0, xnddt = 0.0, ft = 0.0;
    for (;;) {
        if (s.irez != 2) {
            xndt = s.del1 * std::sin(xli - fasx2) + s.del2 * std::sin(2.0 * (xli - fasx4)) +
                   s.del3 * std::sin(3.0 * (xli - fasx6));
            xldot = xni + s.xfact;
            xnddt = s.del1 * std::cos(xli - fasx2) + 2.0 * s.del2 * std::cos(2.0 * (xli - fasx4)) +
                    3.0 * s.del3 * std::cos(3.0 * (xli - fasx6));
            xnddt = xnddt * xldot;
        } else {
            const double xomi = s.argpo + s.argpdot * atime;
            const double x2omi = xomi + xomi;
            const double x2li = xli + xli;
            xndt = s.d2201 * std::sin(x2omi + xli - g22) + s.d2211 * std::sin(xli - g22) +
                   s.d3210 * std::sin(xomi + xli - g32) + s.d3222 * std::sin(-xomi + xli - g32) +
                   s.d4410 * std::sin(x2omi + x2li - g44) + s.d4422 * std::sin(x2li - g44) +
                   s.d5220 * std::sin(xomi + xli - g52) + s.d5232 * std::sin(-xomi + xli - g52) +
                   s.d5421 * std::sin(xomi + x2li - g54) + s.d5433 * std::sin(-xomi + x2li - g54);
            xldot = xni + s.xfact;
            xnddt = s.d2201 * std::cos(x2omi + xli - g22) + s.d2211 * std::cos(xli - g22) +
                    s.d3210 * std::cos(xomi + xli - g32) + s.d3222 * std::cos(-xomi + xli - g32) +
                    s.d5220 * std::cos(xomi + xli - g52) + s.d5232 * std::cos(-xomi + xli - g52) +
                    2.0 * (s.d4410 * std::cos(x2omi + x2li - g44) + s.d4422 * std::cos(x2li - g44) +
                           s.d5421 * std::cos(xomi + x2li - g54) + s.d5433 * std::cos(-xomi + x2li - g54));
            xnddt = xnddt * xldot;
        }
        // Stops once t is within one step; ft is the rest to cover. For t = 2000 the loop steps to
        // 720 and 1440, then ft = 560.
        if (std::fabs(t - atime) < stepp) {
            ft = t - atime;
            break;
        }
        // A second-order Taylor step: step2 = 259200 = 720²/2, so xndt·step2 is the
        // half-step-squared term of the angle.
        xli = xli + xldot * delt + xndt * step2;
        xni = xni + xndt * delt + xnddt * step2;
        atime = atime + delt;
    }
    // The remaining ft minutes use the same Taylor form with ft in place of the fixed step.
    nm = xni + xndt * ft + xnddt * ft * ft * 0.5;
    const double xl = xli + xldot * ft + xndt * ft * ft * 0.5;
    // The mean anomaly is rebuilt from the integrated resonant angle by undoing the node and
    // sidereal terms that xlamo added, twice each for half-day orbits.
    if (s.irez != 1)
        mm = xl - 2.0 * nodem + 2.0 * theta;
    else
        mm = xl - nodem - argpm + theta;
}

// Fills every field of s that findPosition reads; all later calls depend on it having run once.
void initialise(PropagatorState& s, const OrbitalElements& el) {
    const double re = wgs72::kRadiusKm;
    const double j2 = wgs72::kJ2;
    const double j4 = wgs72::kJ4;
    const double j3oj2 = wgs72::kJ3OverJ2;

    s.ecco = el.eccentricity();
    s.inclo = el.inclination();
    s.nodeo = el.rightAscension();
    s.argpo = el.argumentOfPerigee();
    s.mo = el.meanAnomaly();
    s.bstar = el.bstar();
    s.epoch = el.epochDays1950();
    s.no = el.recoveredMeanMotion();

    // Sidereal time at the epoch (IAU 1982, from the Julian date).
    {
        // tut1 is Julian centuries from the reference epoch, built from the days-since-1950 epoch.
        const double tut1 = (s.epoch + 2433281.5 - 2451545.0) / 36525.0;
        double temp = -6.2e-6 * tut1 * tut1 * tut1 + 0.093104 * tut1 * tut1 +
                      (876600.0 * 3600.0 + 8640184.812866) * tut1 + 67310.54841;
        // temp is in seconds of time; one second is 1/240 degree, so this gives radians, and fmod
        // keeps it within one turn.
        temp = std::fmod(temp * (M_PI / 180.0) / 240.0, kTwoPi);
        // fmod keeps the sign of a negative input, so 2·pi is added to keep gsto in [0, 2·pi).
        if (temp < 0.0) temp += kTwoPi;
        s.gsto = temp;
    }

    // ss and qzms2t are the default atmosphere-model parameters in earth radii, changed below for
    // low perigees.
    const double ss = 78.0 / re + 1.0;
    const double qzms2t = std::pow((120.0 - 78.0) / re, 4.0);
    const double temp4 = 1.5e-12;

    const double eccsq = s.ecco * s.ecco;
    const double omeosq = 1.0 - eccsq;
    const double rteosq = std::sqrt(omeosq);
    const double cosio = std::cos(s.inclo);
    const double cosio2 = cosio * cosio;
    const double ao = el.recoveredSemiMajorAxis();
    const double sinio = std::sin(s.inclo);
    const double po = ao * omeosq;
    const double con42 = 1.0 - 5.0 * cosio2;
    s.con41 = -con42 - cosio2 - cosio2;
    const double posq = po * po;
    const double rp = ao * (1.0 - s.ecco);

    // Perigee radius below 220/re + 1 earth radii, that is below 220 km of altitude, picks the
    // simplified drag terms.
    s.isimp = rp < (220.0 / re + 1.0);
    double sfour = ss;
    double qzms24 = qzms2t;
    const double perige = (rp - 1.0) * re;
    // Low perigees move the atmosphere parameter. Perigee 120 km gives sfour = 42 km; under 98 km
    // it is fixed at 20 km. qzms24 is then recomputed from it, and sfour is turned into earth
    // radii.
    if (perige < 156.0) {
        sfour = perige - 78.0;
        if (perige < 98.0) sfour = 20.0;
        qzms24 = std::pow((120.0 - sfour) / re, 4.0);
        sfour = sfour / re + 1.0;
    }
    const double pinvsq = 1.0 / posq;
    // tsi is 1/(a − s); a semi-major axis equal to sfour would divide by zero.
    const double tsi = 1.0 / (ao - sfour);
    s.eta = ao * s.ecco * tsi;
    const double etasq = s.eta * s.eta;
    const double eeta = s.ecco * s.eta;
    // The absolute value keeps psisq positive when eta exceeds 1, so the power 3.5 below stays
    // real.
    const double psisq = std::fabs(1.0 - etasq);
    const double coef = qzms24 * std::pow(tsi, 4.0);
    const double coef1 = coef / std::pow(psisq, 3.5);
    const double cc2 = coef1 * s.no *
                       (ao * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
                        0.375 * j2 * tsi / psisq * s.con41 * (8.0 + 3.0 * etasq * (8.0 + etasq)));
    s.cc1 = s.bstar * cc2;
    double cc3 = 0.0;
    // cc3 and xmcof divide by the eccentricity, so they stay zero for eccentricity of 1e-4 or
    // less.
    if (s.ecco > 1.0e-4) cc3 = -2.0 * coef * tsi * j3oj2 * s.no * sinio / s.ecco;
    s.x1mth2 = 1.0 - cosio2;
    s.cc4 = 2.0 * s.no * coef1 * ao * omeosq *
            (s.eta * (2.0 + 0.5 * etasq) + s.ecco * (0.5 + 2.0 * etasq) -
             j2 * tsi / (ao * psisq) *
                 (-3.0 * s.con41 * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                  0.75 * s.x1mth2 * (2.0 * etasq - eeta * (1.0 + etasq)) * std::cos(2.0 * s.argpo)));
    s.cc5 = 2.0 * coef1 * ao * omeosq * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
    const double cosio4 = cosio2 * cosio2;
    const double temp1 = 1.5 * j2 * pinvsq * s.no;
    const double temp2 = 0.5 * temp1 * j2 * pinvsq;
    const double temp3 = -0.46875 * j4 * pinvsq * pinvsq * s.no;
    s.mdot = s.no + 0.5 * temp1 * rteosq * s.con41 + 0.0625 * temp2 * rteosq * (13.0 - 78.0 * cosio2 + 137.0 * cosio4);
    s.argpdot = -0.5 * temp1 * con42 + 0.0625 * temp2 * (7.0 - 114.0 * cosio2 + 395.0 * cosio4) +
                temp3 * (3.0 - 36.0 * cosio2 + 49.0 * cosio4);
    const double xhdot1 = -temp1 * cosio;
    s.nodedot = xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * cosio2) + 2.0 * temp3 * (3.0 - 7.0 * cosio2)) * cosio;
    s.omgcof = s.bstar * cc3 * std::cos(s.argpo);
    s.xmcof = 0.0;
    if (s.ecco > 1.0e-4) s.xmcof = -kX2o3 * coef * s.bstar / eeta;
    s.nodecf = 3.5 * omeosq * xhdot1 * s.cc1;
    s.t2cof = 1.5 * s.cc1;
    // For inclination near 180 degrees, 1 + cos i nears zero, so the small constant temp4 replaces
    // the divisor to keep xlcof finite.
    if (std::fabs(cosio + 1.0) > 1.5e-12)
        s.xlcof = -0.25 * j3oj2 * sinio * (3.0 + 5.0 * cosio) / (1.0 + cosio);
    else
        s.xlcof = -0.25 * j3oj2 * sinio * (3.0 + 5.0 * cosio) / temp4;
    s.aycof = -0.5 * j3oj2 * sinio;
    const double delmotemp = 1.0 + s.eta * std::cos(s.mo);
    s.delmo = delmotemp * delmotemp * delmotemp;
    s.sinmao = std::sin(s.mo);
    s.x7thm1 = 7.0 * cosio2 - 1.0;

    // 2·pi / no is the period in minutes. For example, no = 0.06 gives about 104.7 minutes
    // (near-earth), and no = 0.0044 gives about 1428 minutes (deep).
    if (2.0 * M_PI / s.no >= 225.0) {
        s.deep = true;
        s.isimp = true;
        DeepCommon c{};
        deepCommon(s, 0.0, c);
        deepInit(s, c, eccsq);
    }

    // Must follow the deep-space check, because that check also forces isimp and so removes these
    // terms for deep orbits.
    if (!s.isimp) {
        const double cc1sq = s.cc1 * s.cc1;
        s.d2 = 4.0 * ao * tsi * cc1sq;
        const double temp = s.d2 * tsi * s.cc1 / 3.0;
        s.d3 = (17.0 * ao + sfour) * temp;
        s.d4 = 0.5 * temp * ao * tsi * (221.0 * ao + 31.0 * sfour) * s.cc1;
        s.t3cof = s.d2 + 2.0 * cc1sq;
        s.t4cof = 0.25 * (3.0 * s.d3 + s.cc1 * (12.0 * s.d2 + 10.0 * cc1sq));
        s.t5cof = 0.2 * (3.0 * s.d4 + 12.0 * s.cc1 * s.d3 + 6.0 * s.d2 * s.d2 + 15.0 * cc1sq * (2.0 * s.d2 + cc1sq));
    } else {
        s.d2 = s.d3 = s.d4 = s.t3cof = s.t4cof = s.t5cof = 0.0;
    }
}

}  // namespace

// Builds every coefficient, then propagates once to the epoch so that a SatelliteException for
// unusable elements surfaces at construction.
PropagatorRecord::PropagatorRecord(const OrbitalElements& elements)
    : m_elements(elements), m_state(new PropagatorState()) {
    initialise(*m_state, m_elements);
    // The model at the epoch: elements it cannot carry fail here. A set that
    // is already inside the earth still builds; its positions report decay.
    try {
        // A DecayedException at the epoch is swallowed; every other exception from findPosition
        // leaves the constructor.
        findPosition(0.0);
    } catch (const DecayedException&) {
    }
}

// Converts the TLE to OrbitalElements and goes through the main constructor, so the epoch check
// runs here too.
PropagatorRecord::PropagatorRecord(const TleRecord& tle) : PropagatorRecord(OrbitalElements(tle)) {}

// Gives the copy its own PropagatorState built as a copy of the source state, so the two records
// share nothing.
PropagatorRecord::PropagatorRecord(const PropagatorRecord& other)
    : m_elements(other.m_elements), m_state(new PropagatorState(*other.m_state)) {}

// Copies into the existing state object instead of allocating a new one; a self-assignment changes
// nothing.
PropagatorRecord& PropagatorRecord::operator=(const PropagatorRecord& other) {
    if (this != &other) {
        m_elements = other.m_elements;
        *m_state = *other.m_state;
    }
    return *this;
}

PropagatorRecord::~PropagatorRecord() = default;

// Time in ticks is measured from the element epoch; the returned record carries t exactly instead
// of a value rounded through minutes.
EciRecord PropagatorRecord::findPosition(DateTimeTicks t) const {
    // Whole minutes and the rest separately: exact for any pair of date-times.
    DateTimeTicks d = 0;
    // The tick difference could overflow its integer type for far-apart dates; the built-in
    // reports that and it becomes a range error.
    if (__builtin_sub_overflow(t, m_elements.epoch(), &d))
        throw SatelliteException("Time out of the propagator's range");
    // Splitting into whole minutes and a remainder keeps a large tick count exact. For d =
    // 3·kTicksPerMinute + kTicksPerMinute/2 this gives 3 + 0.5 = 3.5.
    const double minutes = static_cast<double>(d / kTicksPerMinute) +
                           static_cast<double>(d % kTicksPerMinute) / static_cast<double>(kTicksPerMinute);
    EciRecord e = findPosition(minutes);
    e.time = t;
    return e;
}

// tsince is minutes from the epoch, and negative values run backwards; state is only read, so
// calls do not depend on each other.
EciRecord PropagatorRecord::findPosition(double tsince) const {
    // NaN, infinities and times beyond kMaxMinutesFromEpoch are rejected before any maths.
    if (!std::isfinite(tsince) || std::fabs(tsince) > kMaxMinutesFromEpoch)
        throw SatelliteException("Time out of the propagator's range");
    const PropagatorState& s = *m_state;
    const double xke = wgs72::xke();
    const double re = wgs72::kRadiusKm;
    const double j2 = wgs72::kJ2;
    const double j3oj2 = wgs72::kJ3OverJ2;
    const double temp4 = 1.5e-12;
    const double vkmpersec = re * xke / 60.0;
    const double t = tsince;

    // Secular gravity and atmospheric drag.
    const double xmdf = s.mo + s.mdot * t;
    const double argpdf = s.argpo + s.argpdot * t;
    const double nodedf = s.nodeo + s.nodedot * t;
    double argpm = argpdf;
    double mm = xmdf;
    const double t2 = t * t;
    double nodem = nodedf + s.nodecf * t2;
    double tempa = 1.0 - s.cc1 * t;
    double tempe = s.bstar * s.cc4 * t;
    double templ = s.t2cof * t2;
    // The full drag model adds t³ to t⁵ terms and the perigee and anomaly corrections; the
    // simplified model keeps only the cc1 and t2cof parts.
    if (!s.isimp) {
        const double delomg = s.omgcof * t;
        const double delmtemp = 1.0 + s.eta * std::cos(xmdf);
        const double delm = s.xmcof * (delmtemp * delmtemp * delmtemp - s.delmo);
        const double temp = delomg + delm;
        mm = xmdf + temp;
        argpm = argpdf - temp;
        const double t3 = t2 * t;
        const double t4 = t3 * t;
        tempa = tempa - s.d2 * t2 - s.d3 * t3 - s.d4 * t4;
        tempe = tempe + s.bstar * s.cc5 * (std::sin(mm) - s.sinmao);
        templ = templ + s.t3cof * t3 + t4 * (s.t4cof + t * s.t5cof);
    }
    double nm = s.no;
    double em = s.ecco;
    double inclm = s.inclo;
    // For deep orbits em, inclm and nm can all change here, so the checks below act on the
    // deep-space values.
    if (s.deep) deepSecular(s, t, em, argpm, inclm, mm, nodem, nm);

    // nm must be positive before xke / nm is raised to a power; the negated test also catches NaN.
    if (!(nm > 0.0)) throw SatelliteException("Mean motion below zero");
    // The semi-major axis shrinks with tempa², where tempa = 1 − cc1·t − ...; nm is then
    // recomputed from this drag-reduced axis.
    const double am = std::pow(xke / nm, kX2o3) * tempa * tempa;
    nm = xke / std::pow(am, 1.5);
    em = em - tempe;
    // Drag can push eccentricity below zero; values down to −0.001 are accepted and then clamped
    // to 1e-6 so later divisions by it stay finite.
    if (!(em < 1.0 && em >= -0.001)) throw SatelliteException("Mean eccentricity out of range");
    if (em < 1.0e-6) em = 1.0e-6;
    mm = mm + s.no * templ;
    // The mean longitude is reduced to one turn as a whole, and mean anomaly is then taken back
    // out of it, so the three angles stay consistent.
    double xlm = mm + argpm + nodem;
    nodem = std::fmod(nodem, kTwoPi);
    argpm = std::fmod(argpm, kTwoPi);
    xlm = std::fmod(xlm, kTwoPi);
    mm = std::fmod(xlm - argpm - nodem, kTwoPi);

    // Lunar-solar periodics.
    double ep = em;
    double xincp = inclm;
    double argpp = argpm;
    double nodep = nodem;
    double mp = mm;
    double sinip = std::sin(inclm);
    double cosip = std::cos(inclm);
    double aycof = s.aycof;
    double xlcof = s.xlcof;
    double con41 = s.con41;
    double x1mth2 = s.x1mth2;
    double x7thm1 = s.x7thm1;
    if (s.deep) {
        deepPeriodics(s, t, ep, xincp, nodep, argpp, mp);
        // A negative inclination from the periodics is made positive by turning the node by pi and
        // the perigee back by pi, which keeps the same plane.
        if (xincp < 0.0) {
            xincp = -xincp;
            nodep = nodep + M_PI;
            argpp = argpp - M_PI;
        }
        // Eccentricity must stay within 0 to 1 after the periodics, or the Kepler solution below
        // has no meaning.
        if (!(ep >= 0.0 && ep <= 1.0)) throw SatelliteException("Perturbed eccentricity out of range");
        sinip = std::sin(xincp);
        cosip = std::cos(xincp);
        // These coefficients depend on the now-perturbed inclination, so deep orbits recompute
        // them instead of using the epoch values.
        aycof = -0.5 * j3oj2 * sinip;
        if (std::fabs(cosip + 1.0) > 1.5e-12)
            xlcof = -0.25 * j3oj2 * sinip * (3.0 + 5.0 * cosip) / (1.0 + cosip);
        else
            xlcof = -0.25 * j3oj2 * sinip * (3.0 + 5.0 * cosip) / temp4;
        const double cosisq = cosip * cosip;
        con41 = 3.0 * cosisq - 1.0;
        x1mth2 = 1.0 - cosisq;
        x7thm1 = 7.0 * cosisq - 1.0;
    }

    // Long-period periodics.
    const double axnl = ep * std::cos(argpp);
    // temp is 1/p for the mean orbit; it scales the long-period aycof and xlcof terms.
    double temp = 1.0 / (am * (1.0 - ep * ep));
    const double aynl = ep * std::sin(argpp) + temp * aycof;
    const double xl = mp + argpp + nodep + temp * xlcof * axnl;

    // Kepler's equation, at most ten Newton steps of bounded size.
    const double u = std::fmod(xl - nodep, kTwoPi);
    double eo1 = u;
    double tem5 = 9999.9;
    double sineo1 = 0.0, coseo1 = 0.0;
    // The loop ends when the correction is below 1e-12 or after ten steps; in the second case the
    // last estimate is used without an error.
    for (int ktr = 1; std::fabs(tem5) >= 1.0e-12 && ktr <= 10; ++ktr) {
        sineo1 = std::sin(eo1);
        coseo1 = std::cos(eo1);
        tem5 = 1.0 - coseo1 * axnl - sineo1 * aynl;
        tem5 = (u - aynl * coseo1 + axnl * sineo1 - eo1) / tem5;
        // Each step is clamped to ±0.95 rad so that a poor start cannot throw the estimate far
        // away; a step of 1.3 becomes 0.95.
        if (std::fabs(tem5) >= 0.95) tem5 = tem5 > 0.0 ? 0.95 : -0.95;
        eo1 = eo1 + tem5;
    }

    // Short-period periodics.
    const double ecose = axnl * coseo1 + aynl * sineo1;
    const double esine = axnl * sineo1 - aynl * coseo1;
    const double el2 = axnl * axnl + aynl * aynl;
    const double pl = am * (1.0 - el2);
    // A negative semi-latus rectum, when el2 exceeds 1, would make the square roots below invalid.
    if (!(pl >= 0.0)) throw SatelliteException("Semi-latus rectum below zero");
    // rl is the radius from Kepler's solution; mrt later adds the short-period corrections to it.
    const double rl = am * (1.0 - ecose);
    const double rdotl = std::sqrt(am) * esine / rl;
    const double rvdotl = std::sqrt(pl) / rl;
    const double betal = std::sqrt(1.0 - el2);
    temp = esine / (1.0 + betal);
    const double sinu = am / rl * (sineo1 - aynl - axnl * temp);
    const double cosu = am / rl * (coseo1 - axnl + aynl * temp);
    double su = std::atan2(sinu, cosu);
    const double sin2u = (cosu + cosu) * sinu;
    const double cos2u = 1.0 - 2.0 * sinu * sinu;
    temp = 1.0 / pl;
    const double temp1 = 0.5 * j2 * temp;
    const double temp2 = temp1 * temp;

    // Radius, argument of latitude, node and inclination each get their short-period J2
    // correction; sin2u and cos2u come from the uncorrected angle.
    const double mrt = rl * (1.0 - 1.5 * temp2 * betal * con41) + 0.5 * temp1 * x1mth2 * cos2u;
    su = su - 0.25 * temp2 * x7thm1 * sin2u;
    const double xnode = nodep + 1.5 * temp2 * cosip * sin2u;
    const double xinc = xincp + 1.5 * temp2 * cosip * sinip * cos2u;
    const double mvt = rdotl - nm * temp1 * x1mth2 * sin2u / xke;
    const double rvdot = rvdotl + nm * temp1 * (x1mth2 * cos2u + 1.5 * con41) / xke;

    // Orientation vectors.
    const double sinsu = std::sin(su);
    const double cossu = std::cos(su);
    const double snod = std::sin(xnode);
    const double cnod = std::cos(xnode);
    const double sini = std::sin(xinc);
    const double cosi = std::cos(xinc);
    const double xmx = -snod * cosi;
    const double xmy = cnod * cosi;
    // uv is the unit vector toward the satellite and vv is perpendicular to it in the orbit plane,
    // both from node, inclination and argument of latitude.
    const Vector3 uv(xmx * sinsu + cnod * cossu, xmy * sinsu + snod * cossu, sini * sinsu);
    const Vector3 vv(xmx * cossu - cnod * sinsu, xmy * cossu - snod * sinsu, sini * cossu);
    // mrt is in earth radii and vkmpersec turns earth radii per minute into km/s, so the results
    // are in km and km/s.
    const Vector3 position = uv * (mrt * re);
    const Vector3 velocity = (uv * mvt + vv * rvdot) * vkmpersec;
    // Any non-finite component throws, before the decay test.
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z) ||
        !std::isfinite(velocity.x) || !std::isfinite(velocity.y) || !std::isfinite(velocity.z))
        throw SatelliteException("Propagation gave no finite position");
    // A radius below one earth radius means the satellite is below the surface; tsince goes with
    // the exception.
    if (mrt < 1.0) throw DecayedException("Satellite decayed", tsince);

    EciRecord e;
    // Rounds the minutes back to ticks; the overload that takes ticks then replaces this with the
    // exact requested time.
    e.time = m_elements.epoch() +
             static_cast<DateTimeTicks>(std::llround(tsince * static_cast<double>(kTicksPerMinute)));
    e.position = position;
    e.velocity = velocity;
    return e;
}
