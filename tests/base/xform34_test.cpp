/*
 * Checks 3D transforms made of a 3x3 part R and a translation T, where points are row vectors and
 * a.Compose(b) applies a first. The Euler conversions are tested against plain products of
 * single-axis rotations and by converting back, with gimbal lock included on purpose. Other tests
 * cover picking the angle triple nearest to a reference, inversion, the exact order of
 * floating-point operations, and the mappings between directions, unit coordinates and pixels.
 * Random inputs come from fixed seeds, so a failing trial can be repeated.
 */
#include "base/xform34.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

// Compares the 3x3 parts only; a difference in translation has to be checked separately.
double MaxRDiff(const Xform34& a, const Xform34& b) {
    double m = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m = std::max(m, std::fabs(a.R[i][j] - b.R[i][j]));
    return m;
}

double MaxDiff(const Vec3& a, const Vec3& b) {
    return std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
}

struct OrderCase {
    int code;
    const char* name;  // first-applied axis first
    int middle;        // index of the middle angle in (x, y, z)
    int zeroed;        // the angle set to 0 at gimbal lock
};

// At gimbal lock five of the orders set their first-applied angle to 0. YZX is the exception: it
// clears x, the angle applied last.
const OrderCase kOrders[] = {
    {ROT_XYZ, "XYZ", 1, 0}, {ROT_XZY, "XZY", 2, 0}, {ROT_YXZ, "YXZ", 0, 1},
    {ROT_YZX, "YZX", 2, 0}, {ROT_ZXY, "ZXY", 0, 2}, {ROT_ZYX, "ZYX", 1, 2},
};

// The rotation of an order as the plain product of single-axis rotations, first axis applied first.
Xform34 ProductOfAxes(const char* name, const Vec3& a) {
    Xform34 r;
    for (int k = 0; k < 3; ++k) {
        Xform34 step = name[k] == 'X'   ? Xform34::RotationX(a.x)
                       : name[k] == 'Y' ? Xform34::RotationY(a.y)
                                        : Xform34::RotationZ(a.z);
        // Starts from the identity and adds each step after the ones before it, so the first
        // letter of the name acts first.
        r = r.Compose(step);
    }
    return r;
}

double Get(const Vec3& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }
// The conditional yields the member itself, not a copy, so the assignment writes into v.
void Put(Vec3& v, int i, double value) { (i == 0 ? v.x : i == 1 ? v.y : v.z) = value; }

}  // namespace

TEST(Xform34, SingleAxisRotationsTurnCounterClockwise) {
    // Each quarter turn carries one axis onto the next: X to Y about Z, Y to Z about X, and Z to X
    // about Y.
    Vec3 p = Xform34::RotationZ(90 * kDeg).MapPoint({1, 0, 0});
    EXPECT_NEAR(p.x, 0.0, 1e-15);
    EXPECT_NEAR(p.y, 1.0, 1e-15);
    p = Xform34::RotationX(90 * kDeg).MapPoint({0, 1, 0});
    EXPECT_NEAR(p.z, 1.0, 1e-15);
    p = Xform34::RotationY(90 * kDeg).MapPoint({0, 0, 1});
    EXPECT_NEAR(p.x, 1.0, 1e-15);
    // FromAxisAngle turns the other way.
    for (double a : {0.3, -1.2, 2.9}) {
        EXPECT_LT(MaxRDiff(Xform34::FromAxisAngle(a, {0, 0, 1}), Xform34::RotationZ(-a)), 1e-15);
        EXPECT_LT(MaxRDiff(Xform34::FromAxisAngle(a, {1, 0, 0}), Xform34::RotationX(-a)), 1e-15);
    }
}

TEST(Xform34, EulerOrdersMatchProductAndRoundTrip) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> angle(-kPi, kPi);
    for (const OrderCase& oc : kOrders) {
        SCOPED_TRACE(oc.name);
        for (int trial = 0; trial < 200; ++trial) {
            Vec3 a{angle(rng), angle(rng), angle(rng)};
            // Halving keeps the middle angle between -90 and 90 degrees, the range in which a
            // rotation has only one triple per order.
            Put(a, oc.middle, Get(a, oc.middle) / 2);
            // Every fifth triple sits exactly in gimbal lock, alternating +90 and -90.
            bool gimbal = trial % 5 == 0;
            if (gimbal) Put(a, oc.middle, (trial % 10 == 0 ? 90.0 : -90.0) * kDeg);
            Xform34 r = Xform34::FromAnglesOrder(a, oc.code);
            ASSERT_LT(MaxRDiff(r, ProductOfAxes(oc.name, a)), 1e-12);
            EXPECT_EQ(r.T[0], 0.0);
            Vec3 back = r.ToAnglesOrder(oc.code);
            Xform34 again = Xform34::FromAnglesOrder(back, oc.code);
            // In gimbal lock many triples describe the same rotation, so the rotations are
            // compared first, and the angles only outside the lock.
            ASSERT_LT(MaxRDiff(r, again), 1e-9) << "trial " << trial;
            if (gimbal) {
                // The cleared angle is assigned, not computed, so an exact zero is expected.
                EXPECT_EQ(Get(back, oc.zeroed), 0.0);
            } else {
                EXPECT_LT(MaxDiff(back, a), 1e-9);  // inside (-90, 90) the triple itself returns
            }
        }
    }
    // Named entry points are the coded ones; unknown codes mean YXZ.
    Vec3 a{0.1, 0.2, 0.3};
    EXPECT_TRUE(Xform34::FromAnglesOrder(a, 17).Equal(Xform34::FromAnglesYXZ(a)));
    EXPECT_TRUE(Xform34::FromAnglesZXY(0.1, 0.2, 0.3).Equal(Xform34::FromAnglesOrder(a, ROT_ZXY)));
    EXPECT_TRUE(Vec3::Equal(Xform34::FromAnglesZYX(a).ToAnglesOrder(ROT_ZYX), Xform34::FromAnglesZYX(a).ToAnglesZYX()));
}

TEST(Xform34, ToAnglesOfSimpleRotations) {
    EXPECT_TRUE(Vec3::Equal(Xform34().ToAnglesXYZ(), Vec3{0, 0, 0}));
    Vec3 a = Xform34::RotationZ(90 * kDeg).ToAnglesXYZ();
    EXPECT_NEAR(a.x, 0.0, 1e-15);
    EXPECT_NEAR(a.y, 0.0, 1e-15);
    EXPECT_NEAR(a.z, 90 * kDeg, 1e-15);
}

TEST(Xform34, WrapAngle180HalvesToEven) {
    // The nearest whole number of turns is taken off, and ties go to the even number. 540 is 1.5
    // turns, which rounds to 2 and gives -180; 900 is 2.5 turns, which also rounds to 2 and gives
    // 180.
    const double cases[][2] = {{190, -170}, {180, 180}, {-180, -180}, {540, -180}, {900, 180}, {-190, 170}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(WrapAngle180(c[0]), c[1]) << c[0];
}

TEST(Xform34, NearestAnglesExamples) {
    // The angles are in degrees here. Only y needs a whole turn, 20 + 360 = 380, to meet its
    // reference.
    Vec3 r = NearestAnglesZXY({10, 20, 30}, {10, 380, 30});
    EXPECT_TRUE(Vec3::Equal(r, Vec3{10, 380, 30}));
    // With x at 90, y and z turn about the same axis and only y - z = 40 matters. Moving z by 15
    // to its reference moves y by 15 as well, from 50 to 65.
    r = NearestAnglesZXY({90, 50, 10}, {0, 0, 25});
    EXPECT_TRUE(Vec3::Equal(r, Vec3{90, 65, 25}));
    // The alternate solution wins when it is closer.
    r = NearestAnglesZXY({30, 10, 20}, {150, 190, 200});
    EXPECT_NEAR(r.x, 150, 1e-12);
    EXPECT_NEAR(r.y, 190, 1e-12);
    EXPECT_NEAR(r.z, 200, 1e-12);
}

TEST(Xform34, NearestAnglesKeepTheRotation) {
    struct Case {
        Vec3 (*nearest)(const Vec3&, const Vec3&);
        int order;
        int middle;
        // NearestAnglesByOrder takes this number in place of the order code in the second column.
        int byOrderCode;
    };
    const Case cases[] = {
        {NearestAnglesXYZ, ROT_XYZ, 1, 1},
        {NearestAnglesZYX, ROT_ZYX, 1, 2},
        {NearestAnglesYXZ, ROT_YXZ, 0, 3},
        {NearestAnglesZXY, ROT_ZXY, 0, 0},
    };
    std::mt19937 rng(777);
    std::uniform_real_distribution<double> deg(-180, 180), far(-900, 900);
    auto rot = [](const Vec3& d, int order) {
        return Xform34::FromAnglesOrder(Vec3{d.x * kDeg, d.y * kDeg, d.z * kDeg}, order);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        for (int trial = 0; trial < 300; ++trial) {
            Vec3 a{deg(rng), deg(rng) / 2, deg(rng)};
            // The halved angle was put in y; for the orders whose middle axis is x it has to
            // change places.
            if (c.middle == 0) std::swap(a.x, a.y);
            if (trial % 4 == 0) Put(a, c.middle, trial % 8 == 0 ? 90.0 : -90.0);
            // References reach two and a half turns either way, so whole turns must be added and
            // not just the sign changed.
            Vec3 ref{far(rng), far(rng), far(rng)};
            Vec3 n = c.nearest(a, ref);
            ASSERT_LT(MaxRDiff(rot(a, c.order), rot(n, c.order)), 1e-9) << "trial " << trial;
            // Every angle ends within half a turn of its reference.
            for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(Get(n, k) - Get(ref, k)), 180.0 + 1e-9);
            EXPECT_TRUE(Vec3::Equal(NearestAnglesByOrder(c.byOrderCode, a, ref), n));
        }
    }
}

TEST(Xform34, InverseAndCompose) {
    Xform34 singular = Xform34::Scaling(1, 0, 1);
    singular.T[0] = 3;
    singular.T[2] = -4;
    // A matrix without an inverse gives all zeros, the translation included, so the result maps
    // every point to the origin.
    Xform34 inv = singular.Inverse();
    for (int k = 0; k < 12; ++k) EXPECT_EQ(k < 9 ? inv.R[k / 3][k % 3] : inv.T[k - 9], 0.0);

    Xform34 a = Xform34::FromAnglesZXY(0.3, -1.1, 2.0).Compose(Xform34::Scaling(2, 0.5, 3));
    a.SetRow(3, 1.5, -2, 7);
    Xform34 b = Xform34::FromAxisAngle(0.7, Vec3::Unit({1, 2, 3}));
    b.SetRow(3, {-4, 0.25, 9});
    Xform34 id = a.Compose(a.Inverse());
    const Vec3 pts[] = {{0, 0, 0}, {1, -2, 3}, {100, 50, -25}};
    for (const Vec3& p : pts) {
        EXPECT_LT(MaxDiff(id.MapPoint(p), p), 1e-12);
        // Compose is "this, then the other".
        EXPECT_LT(MaxDiff(a.Compose(b).MapPoint(p), b.MapPoint(a.MapPoint(p))), 1e-12);
        // A direction ignores the translation, so it equals the difference of two mapped points.
        EXPECT_LT(MaxDiff(a.MapDir(p), a.MapPoint(p) - a.MapPoint({0, 0, 0})), 1e-12);
    }
    // Rotations have determinant 1, so only the scale factors count: 2 x 0.5 x 3 = 3.
    EXPECT_NEAR(a.Determinant(), 3.0, 1e-14);
}

TEST(Xform34, ComposeAndMapsKeepTheirOperationOrder) {
    // Bit for bit the plain sums, left to right: (a0 b0 + a1 b1) + a2 b2, then + t.
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> d(-1e3, 1e3);
    // Comparing bits also tells -0.0 from 0.0, which == treats as equal.
    auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
    for (int trial = 0; trial < 200; ++trial) {
        double e[24];
        // Every seventh trial uses only negative zeros. In the others the magnitudes are spread
        // over some forty powers of two, so summing in another order would round differently and
        // show.
        for (double& v : e) v = trial % 7 == 0 ? -0.0 : d(rng) * std::ldexp(1.0, int(rng() % 40) - 20);
        const Xform34 a = Xform34::FromElements(e), b = Xform34::FromElements(e + 12);
        const Xform34 c = a.Compose(b);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j) {
                const double* in = i < 3 ? a.R[i] : a.T;
                double want = in[0] * b.R[0][j] + in[1] * b.R[1][j] + in[2] * b.R[2][j];
                // The translation goes through b like a point, so it alone gets b's translation
                // added.
                if (i == 3) want += b.T[j];
                ASSERT_EQ(bits(i < 3 ? c.R[i][j] : c.T[j]), bits(want)) << trial << " " << i << j;
            }
        const Vec3 p{e[0], e[13], e[23]};
        const Vec3 mp = b.MapPoint(p), md = b.MapDir(p);
        const double got[6] = {mp.x, mp.y, mp.z, md.x, md.y, md.z};
        for (int j = 0; j < 3; ++j) {
            const double dir = p.x * b.R[0][j] + p.y * b.R[1][j] + p.z * b.R[2][j];
            EXPECT_EQ(bits(got[j]), bits(dir + b.T[j]));
            EXPECT_EQ(bits(got[3 + j]), bits(dir));
        }
    }
    // Composing into one of the operands reads them before it writes.
    Xform34 a = Xform34::FromAnglesZXY(0.1, 0.2, 0.3), b = Xform34::FromAnglesXYZ({-0.4, 0.5, 1.6});
    a.SetRow(3, 1, 2, 3);
    const Xform34 want = a.Compose(b);
    a = a.Compose(b);
    EXPECT_TRUE(a.Equal(want));
}

TEST(Xform34, IdentityThresholds) {
    Xform34 x;
    // This is off by 5e-10, below the tolerance of 1e-9, and so is the translation set next.
    x.R[0][0] = 0.9999999995;
    x.T[1] = 5e-10;
    x.R[0][1] = 0.5;  // off-diagonal elements are not examined
    EXPECT_TRUE(x.IsIdentity());
    // A deviation of exactly 1e-9 already counts, and its sign does not matter.
    x.T[1] = -1e-9;
    EXPECT_FALSE(x.IsIdentity());
    EXPECT_TRUE(x.HasTranslation());
    // R[0][1] is still 0.5, so this test looks at the diagonal alone as well.
    EXPECT_FALSE(x.HasRotation());
    x.R[2][2] = 0.999999998;
    EXPECT_TRUE(x.HasRotation());
}

TEST(Xform34, ScalingRowsAndColumns) {
    Xform34 x = Xform34::FromAnglesXYZ({0.4, 0.5, 0.6});
    x.SetRow(3, 1, 2, 3);
    Vec3 s{2, -3, 0.5}, p{0.7, -1.1, 4};
    Xform34 in = x, out = x;
    // Scaling the input acts on the point before the transform and scaling the output acts on the
    // result, so the two differ once the axes are rotated and the scale is uneven.
    in.ScaleInput(s);
    out.ScaleOutput(s);
    EXPECT_LT(MaxDiff(in.MapPoint(p), x.MapPoint(Vec3::MulComp(s, p))), 1e-14);
    EXPECT_LT(MaxDiff(out.MapPoint(p), Vec3::MulComp(x.MapPoint(p), s)), 1e-14);
    Xform34 t = x.TransposeRotation();
    EXPECT_EQ(t.R[0][1], x.R[1][0]);
    // Only the 3x3 part is transposed and the translation stays, so this is not an inverse.
    EXPECT_EQ(t.T[2], 3.0);
    EXPECT_TRUE(Vec3::Equal(x.RotationOnly().Translation(), Vec3{0, 0, 0}));
}

TEST(Xform34, PosAnglesRoundTrip) {
    // Position first, then the angles in radians. All three angles are well inside a quarter turn,
    // so each order has to return the same triple.
    const double six[6] = {1, -2, 3, 0.1, -0.7, 1.2};
    for (int order = 0; order < 6; ++order) {
        Xform34 x;
        PosAnglesToXform(six, &x, order);
        EXPECT_TRUE(x.Equal([&] {
            Xform34 e = Xform34::FromAnglesOrder({0.1, -0.7, 1.2}, order);
            e.SetRow(3, 1, -2, 3);
            return e;
        }()));
        double back[6];
        XformToPosAngles(x, order, back);
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(back[k], six[k], 1e-12) << order << " " << k;
    }
}

TEST(Xform34, EquirectMapping) {
    // Negative Z is the centre of the image. Pixel centres lie on whole numbers, so the middle of
    // 360 columns is 179.5 and not 180.
    Vec2 p = DirToEquirect({0, 0, -1}, 360, 180);
    EXPECT_DOUBLE_EQ(p.x, 179.5);
    EXPECT_DOUBLE_EQ(p.y, 89.5);
    const struct {
        Vec3 d;
        double u, v;
    } norm[] = {{{0, 0, -1}, 0, 0}, {{1, 0, 0}, 0.5, 0}, {{-1, 0, 0}, -0.5, 0}, {{0, 1, -1e-300}, 0, -1}};
    for (const auto& c : norm) {
        Vec2 n = DirToEquirectNorm(c.d);
        EXPECT_NEAR(n.x, c.u, 1e-15);
        EXPECT_NEAR(n.y, c.v, 1e-15);
    }
    // Straight behind is the seam of the image, where u could be 1 or -1; this input has to give
    // 1.
    EXPECT_NEAR(DirToEquirectNorm({0, 0, 1}).x, 1.0, 1e-15);
}

TEST(Xform34, PixelAndUnitFactorsInvert) {
    for (double w : {1920.0, 1921.0, 7.0}) {
        Vec2 s, o, s2, o2;
        UnitToPixelFactors(w, w / 2, &s, &o);
        PixelToUnitFactors(w, w / 2, &s2, &o2);
        EXPECT_DOUBLE_EQ(-1.0 * s.x + o.x, -0.5);  // the left edge is half a pixel before pixel 0
        for (double u : {-1.0, -0.25, 0.0, 0.6, 1.0}) {
            double px = u * s.x + o.x, py = u * s.y + o.y;
            // The second pair of factors must undo the first, for even, odd and very small widths,
            // and for heights that are not whole numbers.
            EXPECT_NEAR(px * s2.x + o2.x, u, 1e-13);
            EXPECT_NEAR(py * s2.y + o2.y, u, 1e-13);
        }
    }
}

TEST(Xform34, AxisFrameRebuildIsOrthonormal) {
    // The three inputs are a skewed frame, one without b and one with c alone, so Rebuild has to
    // supply whatever is missing.
    const AxisFrame frames[] = {
        {{1, 0.2, 0}, {0, 1, 0}, {0.1, 0.3, 2}},
        {{1, 1, 0.5}, {0, 0, 0}, {0, 0, 3}},  // c along Z: a keeps its XY direction
        {{0, 0, 0}, {0, 0, 0}, {1, -1, 0}},
    };
    for (AxisFrame f : frames) {
        // Taken before the call, because Rebuild may change a and b freely but has to keep the
        // direction of c.
        Vec3 c0 = Vec3::Unit(f.c);
        f.Rebuild();
        for (const Vec3* v : {&f.a, &f.b, &f.c}) EXPECT_NEAR(v->Length(), 1.0, 1e-14);
        EXPECT_NEAR(Vec3::Dot(f.a, f.b), 0.0, 1e-14);
        EXPECT_NEAR(Vec3::Dot(f.a, f.c), 0.0, 1e-14);
        EXPECT_NEAR(Vec3::Dot(f.b, f.c), 0.0, 1e-14);
        EXPECT_LT(MaxDiff(f.c, c0), 1e-14);
    }
    AxisFrame z{{1, 1, 0.5}, {}, {0, 0, 3}};
    z.Rebuild();
    // Dropping the z part of (1, 1, 0.5) leaves (1, 1, 0), whose unit length form has x =
    // sqrt(0.5).
    EXPECT_NEAR(z.a.x, std::sqrt(0.5), 1e-15);
    EXPECT_EQ(z.a.z, 0.0);
}

TEST(Vec3, ZeroVectorsStayZeroAndBoxes) {
    // Dividing by a zero length would give NaN; the vector has to come back as zero.
    EXPECT_TRUE(Vec3::Equal(Vec3::Unit({0, 0, 0}), Vec3{0, 0, 0}));
    Vec3f u = Vec3f::Unit({0, 0, 0});
    EXPECT_EQ(u.x, 0.0f);
    EXPECT_EQ(u.y, 0.0f);
    EXPECT_EQ(u.z, 0.0f);
    Vec3f f = Vec3f::Unit({3, 0, 4});
    EXPECT_FLOAT_EQ(f.z, 0.8f);
    EXPECT_TRUE(Vec3::Equal(Vec3::Cross({1, 0, 0}, {0, 1, 0}), Vec3{0, 0, 1}));
    // Negation has to flip the sign bit, which turns 0 into -0.0; subtracting from zero would give
    // +0.0.
    EXPECT_TRUE(std::signbit(Vec3::Neg({0, 1, 2}).x));

    Box2 b;
    // An empty box must add nothing to a union, so the result is exactly the other box and the
    // origin is not pulled in.
    b.SetEmpty().Union(Box2{-1, 2, 3, 4});
    EXPECT_EQ(b.minX, -1);
    EXPECT_EQ(b.minY, 2);
    EXPECT_EQ(b.maxX, 3);
    EXPECT_EQ(b.maxY, 4);
    // No width, or a right edge left of the left one, makes the rectangle empty whatever its
    // height.
    EXPECT_TRUE((IntRect{0, 0, 0, 5}.IsEmpty()));
    EXPECT_TRUE((IntRect{2, 0, 1, 5}.IsEmpty()));
    EXPECT_FALSE((IntRect{0, 0, 1, 1}.IsEmpty()));
}
