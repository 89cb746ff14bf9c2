/*
 * Turns colours into hue, chroma and tone and back, and builds tone palettes, contrast steps and
 * related hues on top of that. An ARGB value goes through linear RGB and a colour appearance model
 * to give hue and chroma, while tone is the L* of its luminance. The way back runs through the
 * solver, which first looks for an exact match and otherwise settles for the sRGB boundary.
 * Colours made from hue, chroma and tone are measured again from the 8-bit result, so they report
 * what was reached, not what was asked. Linear RGB, XYZ and Y run from 0 to 100 here, not 0 to 1.
 */
#include "ui_common/theme/material_color.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvex::color {
namespace {

constexpr double kPi = 3.14159265358979323846;
using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// The rows give X, Y and Z. The middle row adds up to 1, so linear white (100, 100, 100) has a Y
// of exactly 100.
constexpr Mat3 kSrgbToXyz = {{{0.41233895, 0.35762064, 0.18051042},
                              {0.2126, 0.7152, 0.0722},
                              {0.01932141, 0.11916382, 0.95034478}}};
constexpr Vec3 kWhitePointD65 = {95.047, 100.0, 108.883};
// Folds the cone transform, the white adaptation (rgbD) and the fl / 100 factor into one step. The
// numbers hold for the standard viewing conditions below; if those change, this matrix and its
// inverse must be worked out again, or the solver and camFromArgb disagree.
constexpr Mat3 kScaledDiscountFromLinrgb = {
    {{0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
     {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
     {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076}}};
// The inverse of the matrix above; the two must change together.
constexpr Mat3 kLinrgbFromScaledDiscount = {
    {{1373.2198709594231, -1100.4251190754821, -7.278681089101213},
     {-271.815969077903, 559.6580465940733, -32.46047482791194},
     {1.9622899599665666, -57.173814538844006, 308.7233197812385}}};
constexpr Vec3 kYFromLinrgb = {0.2126, 0.7152, 0.0722};

Vec3 mul(const Vec3& v, const Mat3& m) {
  return {v[0] * m[0][0] + v[1] * m[0][1] + v[2] * m[0][2],
          v[0] * m[1][0] + v[1] * m[1][1] + v[2] * m[1][2],
          v[0] * m[2][0] + v[1] * m[2][1] + v[2] * m[2][2]};
}

double signum(double x) { return x < 0 ? -1.0 : (x == 0 ? 0.0 : 1.0); }
double lerp(double a, double b, double t) { return (1.0 - t) * a + t * b; }
// The added 8π keeps fmod's argument positive for the small negative differences passed in: -π/2
// becomes 7.5π and then 1.5π.
double sanitizeRadians(double angle) { return std::fmod(angle + kPi * 8, kPi * 2); }
// The remainder keeps the sign of its left side in C++, so -30 % 360 is still -30 and needs the
// added turn to become 330.
int sanitizeDegreesInt(int degrees) {
  degrees %= 360;
  return degrees < 0 ? degrees + 360 : degrees;
}

// Cube root above the threshold, a straight line below it. The branches meet at t = 216/24389,
// where both give 24/116, so tones near 8 show no jump.
double labF(double t) {
  const double e = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
  return t > e ? std::cbrt(t) : (kappa * t + 16) / 116;
}
// Undoes labF. The branch is picked from the cube, which is the value labF compared with the same
// threshold.
double labInvf(double ft) {
  const double e = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
  const double ft3 = ft * ft * ft;
  return ft3 > e ? ft3 : (116 * ft - 16) / kappa;
}

int red(Argb c) { return int((c >> 16) & 0xFF); }
int green(Argb c) { return int((c >> 8) & 0xFF); }
int blue(Argb c) { return int(c & 0xFF); }
// The mask wraps an out-of-range channel instead of clamping it, so callers pass values already
// limited by delinearized. Alpha is fixed at FF, which means a built colour can't be 0; the solver
// relies on that to use 0 for "no result".
Argb argbFromRgb(int r, int g, int b) {
  return 0xFF000000u | (Argb(r & 255) << 16) | (Argb(g & 255) << 8) | Argb(b & 255);
}
Argb argbFromLinrgb(const Vec3& lin) {
  return argbFromRgb(delinearized(lin[0]), delinearized(lin[1]), delinearized(lin[2]));
}
Vec3 xyzFromArgb(Argb argb) {
  return mul({linearized(red(argb)), linearized(green(argb)), linearized(blue(argb))}, kSrgbToXyz);
}
Vec3 labFromArgb(Argb argb) {
  const Vec3 xyz = xyzFromArgb(argb);
  const double fx = labF(xyz[0] / kWhitePointD65[0]);
  const double fy = labF(xyz[1] / kWhitePointD65[1]);
  const double fz = labF(xyz[2] / kWhitePointD65[2]);
  return {116.0 * fy - 16, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// The standard viewing conditions (D65, 50 L* background, average surround).
struct ViewingConditions {
  // make() fills these by position, so the order here has to match its return statement.
  double n, aw, nbb, ncb, c, nc, fl, fLRoot, z;
  Vec3 rgbD;

  // Built on the first call and shared afterwards; the values are constants of the model and
  // depend on no colour.
  static const ViewingConditions& standard() {
    static const ViewingConditions vc = make();
    return vc;
  }

 private:
  static ViewingConditions make() {
    // With yFromLstar(50) at about 18.42 this comes to about 11.73.
    const double adaptingLuminance = (200.0 / kPi) * yFromLstar(50.0) / 100.0;
    const double backgroundLstar = 50.0, surround = 2.0;
    const Vec3& xyz = kWhitePointD65;
    const double rW = xyz[0] * 0.401288 + xyz[1] * 0.650173 + xyz[2] * -0.051461;
    const double gW = xyz[0] * -0.250268 + xyz[1] * 1.204414 + xyz[2] * 0.045854;
    const double bW = xyz[0] * -0.002079 + xyz[1] * 0.048952 + xyz[2] * 0.953127;
    // A surround of 2 gives f = 1.0, which selects the first branch below and makes c 0.69.
    const double f = 0.8 + surround / 10.0;
    const double c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    // The degree of adaptation to the white point: 1 would discount the illuminant fully, 0 not at
    // all. It comes to about 0.85 here.
    double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);
    const Vec3 rgbD = {d * (100.0 / rW) + 1.0 - d, d * (100.0 / gW) + 1.0 - d,
                       d * (100.0 / bW) + 1.0 - d};
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    const double n = yFromLstar(backgroundLstar) / xyz[1];
    const double z = 1.48 + std::sqrt(n);
    const double nbb = 0.725 / std::pow(n, 0.2);
    const Vec3 af = {std::pow(fl * rgbD[0] * rW / 100.0, 0.42), std::pow(fl * rgbD[1] * gW / 100.0, 0.42),
                     std::pow(fl * rgbD[2] * bW / 100.0, 0.42)};
    const Vec3 rgbA = {400.0 * af[0] / (af[0] + 27.13), 400.0 * af[1] / (af[1] + 27.13),
                       400.0 * af[2] / (af[2] + 27.13)};
    // The response to the white point itself. camFromArgb divides by it, so lightness j is
    // relative to white.
    const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
    return {n, aw, nbb, nbb, c, f, fl, std::pow(fl, 0.25), z, rgbD};
  }
};

// Holds no lightness: Hct takes its tone from L*, not from the j computed on the way to chroma.
struct Cam {
  double hue, chroma;
};

// Runs the appearance model forwards: linear RGB to XYZ, to cone responses, adapted to the white
// point, compressed, then combined into the opponent axes a and b. Their angle is the hue and
// their length feeds the chroma. findResultByJ inverts these steps, so a change to a constant here
// needs its counterpart there.
Cam camFromArgb(Argb argb) {
  const auto& vc = ViewingConditions::standard();
  const double redL = linearized(red(argb)), greenL = linearized(green(argb)), blueL = linearized(blue(argb));
  const double x = 0.41233895 * redL + 0.35762064 * greenL + 0.18051042 * blueL;
  const double y = 0.2126 * redL + 0.7152 * greenL + 0.0722 * blueL;
  const double z = 0.01932141 * redL + 0.11916382 * greenL + 0.95034478 * blueL;
  const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
  const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
  const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;
  const double rD = vc.rgbD[0] * rC, gD = vc.rgbD[1] * gC, bD = vc.rgbD[2] * bC;
  // A negative base with a fractional exponent would give NaN, so the magnitude is raised to the
  // power and the sign is put back afterwards.
  const double rAF = std::pow(vc.fl * std::abs(rD) / 100.0, 0.42);
  const double gAF = std::pow(vc.fl * std::abs(gD) / 100.0, 0.42);
  const double bAF = std::pow(vc.fl * std::abs(bD) / 100.0, 0.42);
  const double rA = signum(rD) * 400.0 * rAF / (rAF + 27.13);
  const double gA = signum(gD) * 400.0 * gAF / (gAF + 27.13);
  const double bA = signum(bD) * 400.0 * bAF / (bAF + 27.13);
  const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
  const double b = (rA + gA - 2.0 * bA) / 9.0;
  const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
  const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;
  const double atanDegrees = std::atan2(b, a) * 180.0 / kPi;
  // atan2 answers from -180 to 180; this moves the result to 0 to 360, so -30 becomes 330.
  const double hue = atanDegrees < 0 ? atanDegrees + 360.0
                     : atanDegrees >= 360 ? atanDegrees - 360.0
                                          : atanDegrees;
  const double ac = p2 * vc.nbb;
  const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
  // The shift is a full turn and leaves the cosine below unchanged, which is why the solver can
  // use its hue angle without it.
  const double huePrime = hue < 20.14 ? hue + 360 : hue;
  const double eHue = 0.25 * (std::cos(huePrime * kPi / 180.0 + 2.0) + 3.8);
  const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
  // The 0.305 keeps the divisor above zero for black, where a, b and u are all 0; black then comes
  // out with hue 0 and chroma 0.
  const double t = p1 * std::sqrt(a * a + b * b) / (u + 0.305);
  const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
  return {hue, alpha * std::sqrt(j / 100.0)};
}

// Finding the sRGB colour of a given hue, chroma and tone.
namespace solver {

// The same compression as in camFromArgb, but without the fl / 100 factor, which the scaled matrix
// has already applied.
double chromaticAdaptation(double component) {
  const double af = std::pow(std::abs(component), 0.42);
  return signum(component) * 400.0 * af / (af + 27.13);
}

// Solves adapted = 400x / (x + 27.13) for x. Past a magnitude of 400 the quotient turns negative,
// and the max makes it 0 so that pow doesn't return NaN.
double inverseChromaticAdaptation(double adapted) {
  const double adaptedAbs = std::abs(adapted);
  const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
  return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// The model's hue in radians, from -π to π, without the chroma work. Comparisons go through
// areInCyclicOrder, which takes care of the wrap.
double hueOf(const Vec3& linrgb) {
  const Vec3 sd = mul(linrgb, kScaledDiscountFromLinrgb);
  const double rA = chromaticAdaptation(sd[0]);
  const double gA = chromaticAdaptation(sd[1]);
  const double bA = chromaticAdaptation(sd[2]);
  const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
  const double b = (rA + gA - 2.0 * bA) / 9.0;
  return std::atan2(b, a);
}

// True when, turning upwards from a, b is met before c. For a = 6, b = 0.5, c = 1 the distances
// are about 0.78 and 1.28, so it holds across the wrap. When a equals c it is false for every b.
bool areInCyclicOrder(double a, double b, double c) {
  return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

// The point on the line from source to target whose given axis equals coordinate. The two must
// differ on that axis, or the division is by zero; bisectToLimit skips axes where they are equal.
Vec3 setCoordinate(const Vec3& source, double coordinate, const Vec3& target, int axis) {
  const double t = (coordinate - source[axis]) / (target[axis] - source[axis]);
  return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
          source[2] + (target[2] - source[2]) * t};
}

bool isBounded(double x) { return 0.0 <= x && x <= 100.0; }

// Where the plane of luminance y meets edge n of the RGB cube. Edges 0 to 3 run along red, 4 to 7
// along green, 8 to 11 along blue, and n fixes the other two channels at 0 or 100. For n = 6 and y
// = 50, blue is 100, red is 0 and green is (50 - 7.22) / 0.7152, about 59.8. A miss gives -1 in
// all channels.
Vec3 nthVertex(double y, int n) {
  const double kR = kYFromLinrgb[0], kG = kYFromLinrgb[1], kB = kYFromLinrgb[2];
  const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
  const double coordB = n % 2 == 0 ? 0.0 : 100.0;
  if (n < 4) {
    const double g = coordA, b = coordB, r = (y - g * kG - b * kB) / kR;
    return isBounded(r) ? Vec3{r, g, b} : Vec3{-1.0, -1.0, -1.0};
  }
  if (n < 8) {
    const double b = coordA, r = coordB, g = (y - r * kR - b * kB) / kG;
    return isBounded(g) ? Vec3{r, g, b} : Vec3{-1.0, -1.0, -1.0};
  }
  const double r = coordA, g = coordB, b = (y - r * kR - g * kG) / kB;
  return isBounded(b) ? Vec3{r, g, b} : Vec3{-1.0, -1.0, -1.0};
}

// Finds the two cube-edge points, at luminance y, whose hues enclose the target most closely. Each
// vertex inside the current arc replaces one end, chosen so that the target stays between left and
// right.
std::array<Vec3, 2> bisectToSegment(double y, double targetHue) {
  Vec3 left = {-1.0, -1.0, -1.0}, right = left;
  double leftHue = 0.0, rightHue = 0.0;
  bool initialized = false, uncut = true;
  for (int n = 0; n < 12; ++n) {
    const Vec3 mid = nthVertex(y, n);
    if (mid[0] < 0) continue;
    const double midHue = hueOf(mid);
    if (!initialized) {
      left = right = mid;
      leftHue = rightHue = midHue;
      initialized = true;
      continue;
    }
    // After the first vertex both ends are equal and the order test would reject everything, so
    // uncut lets the second vertex through to open the arc.
    if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
      uncut = false;
      if (areInCyclicOrder(leftHue, targetHue, midHue)) {
        right = mid;
        rightHue = midHue;
      } else {
        left = mid;
        leftHue = midHue;
      }
    }
  }
  return {left, right};
}

// delinearized without rounding or clamping; bisectToLimit needs the fraction to tell which side
// of a midpoint a value lies on.
double trueDelinearized(double component) {
  const double normalized = component / 100.0;
  const double d = normalized <= 0.0031308 ? normalized * 12.92
                                           : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
  return d * 255.0;
}

// Linear values of the midpoints between adjacent 8-bit sRGB levels.
const std::array<double, 255>& criticalPlanes() {
  static const std::array<double, 255> planes = [] {
    std::array<double, 255> p{};
    for (int i = 0; i < 255; ++i) {
      // Entry i separates levels i and i + 1. For i = 127 the encoded value is 0.5, about 21.4 in
      // linear terms: below it a channel rounds to 127, above it to 128.
      const double normalized = (i + 0.5) / 255.0;
      p[size_t(i)] = normalized <= 0.040449936 ? normalized / 12.92 * 100.0
                                               : std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
    }
    return p;
  }();
  return planes;
}

// Narrows the enclosing segment axis by axis, cutting it at the planes where an 8-bit channel
// changes value, until the ends are within one step of each other. Cutting finer would not change
// the rounded colour much, so the planes are bisected, not the distance.
Vec3 bisectToLimit(double y, double targetHue) {
  const auto segment = bisectToSegment(y, targetHue);
  Vec3 left = segment[0];
  double leftHue = hueOf(left);
  Vec3 right = segment[1];
  for (int axis = 0; axis < 3; ++axis) {
    if (left[axis] == right[axis]) continue;
    int lPlane, rPlane;
    if (left[axis] < right[axis]) {
      // Rounds outwards so that the planes cover the whole segment. From 0 to 100 this gives -1
      // and 255, which are not valid table indexes, but a midpoint strictly between them is, from
      // 0 to 254.
      lPlane = int(std::floor(trueDelinearized(left[axis]) - 0.5));
      rPlane = int(std::ceil(trueDelinearized(right[axis]) - 0.5));
    } else {
      lPlane = int(std::ceil(trueDelinearized(left[axis]) - 0.5));
      rPlane = int(std::floor(trueDelinearized(right[axis]) - 0.5));
    }
    // Eight halvings are enough for the widest span: 256 shrinks to 1.
    for (int i = 0; i < 8; ++i) {
      if (std::abs(rPlane - lPlane) <= 1) break;
      const int mPlane = int(std::floor((lPlane + rPlane) / 2.0));
      const double coordinate = criticalPlanes()[size_t(mPlane)];
      const Vec3 mid = setCoordinate(left, coordinate, right, axis);
      const double midHue = hueOf(mid);
      if (areInCyclicOrder(leftHue, targetHue, midHue)) {
        right = mid;
        rPlane = mPlane;
      } else {
        left = mid;
        leftHue = midHue;
        lPlane = mPlane;
      }
    }
  }
  return {(left[0] + right[0]) / 2, (left[1] + right[1]) / 2, (left[2] + right[2]) / 2};
}

// Searches for the lightness j whose colour has luminance y at this hue and chroma, running the
// appearance model backwards in each round. Answers 0 when the colour falls outside sRGB, which
// sends solveToArgb to the boundary search.
Argb findResultByJ(double hueRadians, double chroma, double y) {
  const auto& vc = ViewingConditions::standard();
  double j = std::sqrt(y) * 11.0;
  const double tInnerCoeff = 1 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
  const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
  const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
  const double hSin = std::sin(hueRadians), hCos = std::cos(hueRadians);
  for (int round = 0; round < 5; ++round) {
    const double jNormalized = j / 100.0;
    // For j = 0 the division would be by zero, so alpha is set to 0 there.
    const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
    const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
    const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
    const double p2 = ac / vc.nbb;
    // The chroma formula of camFromArgb solved for the length of (a, b) along the known hue.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos, b = gamma * hSin;
    const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
    const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
    const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
    const Vec3 scaled = {inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA),
                         inverseChromaticAdaptation(bA)};
    const Vec3 linrgb = mul(scaled, kLinrgbFromScaledDiscount);
    if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0) return 0;
    const double fnj = kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
    if (fnj <= 0) return 0;
    // The fifth round is accepted whatever its remaining error. The 0.01 above 100 tolerates
    // rounding in the matrices, and delinearized clamps it away.
    if (round == 4 || std::abs(fnj - y) < 0.002) {
      if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01) return 0;
      return argbFromLinrgb(linrgb);
    }
    // A Newton step that treats luminance as growing with the square of j, so the slope is 2 * fnj
    // / j.
    j = j - (fnj - y) * j / (2 * fnj);
  }
  return 0;
}

// Hue and tone take priority: when the chroma can't be reached, the result is a less colourful one
// on the sRGB boundary. With almost no chroma, or a tone at either end, hue has no meaning and a
// grey, black or white is returned directly.
Argb solveToArgb(double hueDegrees, double chroma, double lstar) {
  if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999) return argbFromLstar(lstar);
  hueDegrees = sanitizeDegrees(hueDegrees);
  const double hueRadians = hueDegrees / 180 * kPi;
  const double y = yFromLstar(lstar);
  const Argb exact = findResultByJ(hueRadians, chroma, y);
  if (exact != 0) return exact;
  return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

}  // namespace solver
}  // namespace

// Undoes the sRGB curve for one channel: 0 to 255 in, 0 to 100 out. 128 gives about 21.6, not 50.
double linearized(int component) {
  const double normalized = component / 255.0;
  return normalized <= 0.040449936 ? normalized / 12.92 * 100.0
                                   : std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

// The inverse of linearized, rounded to the nearest level and clamped, so slightly out-of-range
// solver results are accepted. Negative input takes the straight branch and doesn't reach pow.
int delinearized(double linear) {
  const double normalized = linear / 100.0;
  const double d = normalized <= 0.0031308 ? normalized * 12.92
                                           : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
  return std::clamp(int(std::round(d * 255.0)), 0, 255);
}

// Tone 50 gives about 18.4, far from half of white's 100, because L* follows perceived lightness.
double yFromLstar(double lstar) { return 100.0 * labInvf((lstar + 16.0) / 116.0); }
double lstarFromY(double y) { return labF(y / 100.0) * 116.0 - 16.0; }
double lstarFromArgb(Argb argb) { return 116.0 * labF(xyzFromArgb(argb)[1] / 100.0) - 16.0; }
Argb argbFromLstar(double lstar) {
  const int c = delinearized(yFromLstar(lstar));
  return argbFromRgb(c, c, c);
}
double sanitizeDegrees(double degrees) {
  degrees = std::fmod(degrees, 360.0);
  return degrees < 0 ? degrees + 360.0 : degrees;
}

// Hue, chroma and tone are measured from the colour itself, so the four members describe the same
// 8-bit value.
Hct::Hct(Argb argb) : argb_(argb) {
  const Cam cam = camFromArgb(argb);
  hue_ = cam.hue;
  chroma_ = cam.chroma;
  tone_ = lstarFromArgb(argb);
}

Hct Hct::fromArgb(Argb argb) { return Hct(argb); }
// The result can differ from the arguments: rounding shifts all three a little, and a chroma
// beyond sRGB comes back lower.
Hct Hct::from(double hue, double chroma, double tone) {
  return Hct(solver::solveToArgb(hue, chroma, tone));
}

// A miss runs the solver and stores the answer, so asking for the same tone again is a lookup.
Argb TonalPalette::tone(double tone) const {
  auto it = cache_.find(tone);
  if (it != cache_.end()) return it->second;
  const Argb argb = Hct::from(hue_, chroma_, tone).toArgb();
  cache_.emplace(tone, argb);
  return argb;
}

namespace contrast {

// The 5 stands for ambient light and keeps black from dividing by zero; white on black gives 105 /
// 5 = 21.
double ratioOfYs(double y1, double y2) {
  const double lighter = std::max(y1, y2);
  const double darker = lighter == y2 ? y1 : y2;
  return (lighter + 5.0) / (darker + 5.0);
}

double ratioOfTones(double a, double b) {
  return ratioOfYs(yFromLstar(std::clamp(a, 0.0, 100.0)), yFromLstar(std::clamp(b, 0.0, 100.0)));
}

// The tone above this one that reaches the ratio, or -1 when none exists. From tone 0 at 4.5,
// lightY is 17.5, which is tone 48.9, and the extra 0.4 makes it 49.3, a margin against later
// rounding. From tone 50 at 7, lightY would pass 100, so the answer is -1.
double lighter(double tone, double ratio) {
  if (tone < 0.0 || tone > 100.0) return -1.0;
  const double darkY = yFromLstar(tone);
  const double lightY = ratio * (darkY + 5.0) - 5.0;
  const double real = ratioOfYs(lightY, darkY);
  if (real < ratio && std::abs(real - ratio) > 0.04) return -1;
  const double value = lstarFromY(lightY) + 0.4;
  return value < 0 || value > 100 ? -1 : value;
}

// The mirror of lighter, with the margin subtracted. From tone 100 at 4.5, darkY is about 18.3 and
// the answer about 49.5. A dark start makes darkY negative, hence a negative tone and -1.
double darker(double tone, double ratio) {
  if (tone < 0.0 || tone > 100.0) return -1.0;
  const double lightY = yFromLstar(tone);
  const double darkY = (lightY + 5.0) / ratio - 5.0;
  const double real = ratioOfYs(lightY, darkY);
  if (real < ratio && std::abs(real - ratio) > 0.04) return -1;
  const double value = lstarFromY(darkY) - 0.4;
  return value < 0 || value > 100 ? -1 : value;
}

// Falls back to white when the ratio can't be reached, so the caller gets a usable tone that may
// have less contrast than requested.
double lighterUnsafe(double tone, double ratio) {
  const double safe = lighter(tone, ratio);
  return safe < 0.0 ? 100.0 : safe;
}

double darkerUnsafe(double tone, double ratio) {
  const double safe = darker(tone, ratio);
  return safe < 0.0 ? 0.0 : safe;
}

}  // namespace contrast

// Samples the hue circle at the input's chroma and tone. There are 361 entries because a hue such
// as 359.7 rounds to index 360. The input joins the sorted list, so its temperature lies within
// the coldest and warmest bounds.
TemperatureCache::TemperatureCache(const Hct& input) : input_(input) {
  byHue_.reserve(361);
  for (int hue = 0; hue <= 360; ++hue) byHue_.push_back(Hct::from(hue, input.chroma(), input.tone()));
  byTemp_ = byHue_;
  byTemp_.push_back(input);
  std::stable_sort(byTemp_.begin(), byTemp_.end(), [](const Hct& a, const Hct& b) {
    return rawTemperature(a) < rawTemperature(b);
  });
  coldestTemp_ = rawTemperature(byTemp_.front());
  warmestTemp_ = rawTemperature(byTemp_.back());
  inputTemp_ = rawTemperature(input);
}

// Warmth peaks at Lab hue 50 and is lowest at 230, and grows with chroma; a colour without chroma
// scores -0.5.
double TemperatureCache::rawTemperature(const Hct& hct) {
  const Vec3 lab = labFromArgb(hct.toArgb());
  const double hue = sanitizeDegrees(std::atan2(lab[2], lab[1]) * 180.0 / kPi);
  const double chroma = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
  return -0.5 + 0.02 * std::pow(chroma, 1.07) * std::cos(sanitizeDegrees(hue - 50.0) * kPi / 180.0);
}

// Scales to 0 for the coldest and 1 for the warmest; when all samples are equally warm, 0.5 avoids
// dividing by zero.
double TemperatureCache::relativeTemperature(const Hct& hct) const {
  const double range = warmestTemp_ - coldestTemp_;
  if (range == 0) return 0.5;
  return (rawTemperature(hct) - coldestTemp_) / range;
}

// Finds the hue whose temperature mirrors the input's: 0.2 looks for 0.8. The search covers the
// arc between the coldest and warmest hues that the input is not on, so the answer comes from the
// other side of the circle.
Hct TemperatureCache::complement() const {
  const auto isBetween = [](double angle, double a, double b) {
    // When a is larger than b the arc passes through 0: from 350 to 20, hue 5 counts as inside.
    return a < b ? a <= angle && angle <= b : a <= angle || angle <= b;
  };
  const double coldestHue = byTemp_.front().hue();
  const double warmestHue = byTemp_.back().hue();
  const double range = warmestTemp_ - coldestTemp_;
  const bool coldToWarm = isBetween(input_.hue(), coldestHue, warmestHue);
  const double startHue = coldToWarm ? warmestHue : coldestHue;
  const double endHue = coldToWarm ? coldestHue : warmestHue;
  double smallestError = 1000.0;
  Hct answer = byHue_[size_t(std::round(input_.hue()))];
  const double inputRelative = range == 0 ? 0.5 : (inputTemp_ - coldestTemp_) / range;
  const double complementRelative = 1.0 - inputRelative;
  for (double addend = 0.0; addend <= 360.0; addend += 1.0) {
    const double hue = sanitizeDegrees(startHue + addend);
    if (!isBetween(hue, startHue, endHue)) continue;
    const Hct& possible = byHue_[size_t(std::round(hue))];
    const double relative = (rawTemperature(possible) - coldestTemp_) / range;
    const double error = std::abs(complementRelative - relative);
    if (error < smallestError) {
      smallestError = error;
      answer = possible;
    }
  }
  return answer;
}

// Splits the circle into steps of equal temperature change instead of equal angle, then picks the
// neighbours of the input. The input sits among them with (count - 1) / 2 colours before it,
// rounded down, and the rest after.
std::vector<Hct> TemperatureCache::analogous(int count, int divisions) const {
  const int startHue = int(std::round(input_.hue()));
  const Hct startHct = byHue_[size_t(startHue)];
  double lastTemp = relativeTemperature(startHct);
  std::vector<Hct> all = {startHct};
  double absoluteTotal = 0.0;
  for (int i = 0; i < 360; ++i) {
    const double temp = relativeTemperature(byHue_[size_t(sanitizeDegreesInt(startHue + i))]);
    absoluteTotal += std::abs(temp - lastTemp);
    lastTemp = temp;
  }
  int hueAddend = 1;
  const double tempStep = absoluteTotal / divisions;
  double totalDelta = 0.0;
  lastTemp = relativeTemperature(startHct);
  while (int(all.size()) < divisions) {
    const Hct& hct = byHue_[size_t(sanitizeDegreesInt(startHue + hueAddend))];
    const double temp = relativeTemperature(hct);
    totalDelta += std::abs(temp - lastTemp);
    double desired = double(all.size()) * tempStep;
    bool satisfied = totalDelta >= desired;
    int indexAddend = 1;
    // One hue can fill several slots when the running total also passes the next threshold.
    while (satisfied && int(all.size()) < divisions) {
      all.push_back(hct);
      desired = double(all.size() + size_t(indexAddend)) * tempStep;
      satisfied = totalDelta >= desired;
      ++indexAddend;
    }
    lastTemp = temp;
    ++hueAddend;
    // After a full turn the open slots take the last hue, which ends the loop and leaves the list
    // with the length the indexing below expects.
    if (hueAddend > 360) {
      while (int(all.size()) < divisions) all.push_back(hct);
      break;
    }
  }
  std::vector<Hct> answers = {input_};
  const int n = int(all.size());
  const int increase = int(std::floor((count - 1) / 2.0));
  for (int i = 1; i < increase + 1; ++i) {
    // Steps backwards from the start and wraps round: with 12 entries, -1 becomes 11. For a count
    // of 5 the final order is entries 10 and 11, the input, then 1 and 2.
    int index = -i;
    while (index < 0) index += n;
    answers.insert(answers.begin(), all[size_t(index % n)]);
  }
  const int decrease = count - increase - 1;
  for (int i = 1; i < decrease + 1; ++i) answers.push_back(all[size_t(i % n)]);
  return answers;
}

// Matches dark, fairly colourful yellow-greens. Values are rounded first, so hue 111.4 still
// counts while tone 64.6 becomes 65 and does not.
bool isDisliked(const Hct& hct) {
  const double hue = std::round(hct.hue());
  return hue >= 90.0 && hue <= 111.0 && std::round(hct.chroma()) > 16.0 && std::round(hct.tone()) < 65.0;
}

// Lifts the tone to 70, clear of the limit of 65, and asks for the same hue and chroma; other
// colours pass through unchanged.
Hct fixIfDisliked(const Hct& hct) {
  return isDisliked(hct) ? Hct::from(hct.hue(), hct.chroma(), 70.0) : hct;
}

}  // namespace quorvex::color
