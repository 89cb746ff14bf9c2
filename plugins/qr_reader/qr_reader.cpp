// The QR reader over ZXing: QR codes only, trying harder (rotated, small,
// low-contrast codes).
// Texts as UTF-8.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <cstring>

#include "abi/qr_reader.h"

extern "C" __attribute__((visibility("default"))) long quorvex_qr_decode_v1(const unsigned char* grey, int width,
                                                                           int height, int stride, char* out,
                                                                           long capacity) {
  if (!grey || !out || width <= 0 || height <= 0 || stride < width || capacity < 0) return -1;
  try {
    const ZXing::ImageView view(grey, width, height, ZXing::ImageFormat::Lum, stride);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) return 0;
    const std::string text = result.text();
    if (static_cast<long>(text.size()) > capacity) return -1;
    std::memcpy(out, text.data(), text.size());
    return static_cast<long>(text.size());
  } catch (...) {
    // Nothing thrown crosses into the client.
    return -1;
  }
}
