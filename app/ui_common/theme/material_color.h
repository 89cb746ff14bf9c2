#pragma once
// Perceptual colour maths behind the seed-generated scheme: the CAM16-based
// HCT space (hue, chroma, tone), tonal palettes, contrast between tones, the
// hue temperature ordering and the disliked-colour fix. Numbers follow the
// published Material dynamic-colour algorithm so that a seed yields exactly
// the colours users of that algorithm expect.
#include <QtGlobal>
#include <map>
#include <vector>

namespace quorvex::color {

using Argb = quint32;

double linearized(int component);          // 0..255 -> 0..100
int delinearized(double linear);           // 0..100 -> 0..255, rounded and clamped
double lstarFromArgb(Argb argb);
double yFromLstar(double lstar);
double lstarFromY(double y);
Argb argbFromLstar(double lstar);
double sanitizeDegrees(double degrees);

class Hct {
 public:
  Hct() = default;
  static Hct fromArgb(Argb argb);
  static Hct from(double hue, double chroma, double tone);

  double hue() const { return hue_; }
  double chroma() const { return chroma_; }
  double tone() const { return tone_; }
  Argb toArgb() const { return argb_; }

 private:
  explicit Hct(Argb argb);
  Argb argb_ = 0;
  double hue_ = 0, chroma_ = 0, tone_ = 0;
};

// Colours of one hue and chroma at every tone.
class TonalPalette {
 public:
  TonalPalette() = default;
  TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}
  static TonalPalette of(const Hct& hct) { return TonalPalette(hct.hue(), hct.chroma()); }

  Argb tone(double tone) const;
  double hue() const { return hue_; }
  double chroma() const { return chroma_; }

 private:
  double hue_ = 0, chroma_ = 0;
  mutable std::map<double, Argb> cache_;
};

namespace contrast {
double ratioOfTones(double a, double b);
double lighter(double tone, double ratio);  // -1 when impossible
double darker(double tone, double ratio);   // -1 when impossible
double lighterUnsafe(double tone, double ratio);
double darkerUnsafe(double tone, double ratio);
}  // namespace contrast

// Hues ordered from cold to warm around one colour.
class TemperatureCache {
 public:
  explicit TemperatureCache(const Hct& input);
  Hct complement() const;
  std::vector<Hct> analogous(int count, int divisions) const;

 private:
  double relativeTemperature(const Hct& hct) const;
  static double rawTemperature(const Hct& hct);

  Hct input_;
  std::vector<Hct> byHue_;   // 361 entries, hue 0..360
  std::vector<Hct> byTemp_;  // byHue_ plus the input, cold to warm
  double coldestTemp_ = 0, warmestTemp_ = 0, inputTemp_ = 0;
};

// Dark yellow-greens read as bile; such a colour is lifted to tone 70.
bool isDisliked(const Hct& hct);
Hct fixIfDisliked(const Hct& hct);

}  // namespace quorvex::color
