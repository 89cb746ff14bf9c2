#pragma once
/* The QR reader module, libquorvex_qr_reader.so beside the client: the
 * decoder and its library load the first time an image is read, not at
 * start. A C function over an 8-bit grey image.
 *
 *   QrDecode decode = (QrDecode)dlsym(module, QUORVEX_QR_DECODE_SYMBOL);
 *   long n = decode(bits, width, height, bytesPerLine, text, sizeof text);
 */
#ifdef __cplusplus
extern "C" {
#endif

#define QUORVEX_QR_DECODE_SYMBOL "quorvex_qr_decode_v1"
/* The longest text a QR code holds, in UTF-8 bytes, with room to spare. */
#define QUORVEX_QR_MAX_TEXT 8192

/* Reads the first QR code in the image (one byte a pixel, `stride` bytes a
 * row) into `out` as UTF-8 without a terminating NUL. Answers the text's
 * length, 0 when there is no readable code, -1 when the text is longer than
 * `capacity` or the image is unusable. */
typedef long (*QrDecode)(const unsigned char* grey, int width, int height, int stride, char* out,
                         long capacity);

#ifdef __cplusplus
}
#endif
