// The in-memory picture: pixel buffer, pixel format, mip/face/layer sizes and the encoded copy
// of the file it came from; 2D and cube texture upload.
#pragma once

#include <cstddef>
#include <cstdint>

class _stream;

enum _pixel_format : int32_t {
  PF_RGBA8 = 0,
  PF_RGB8 = 1,
  PF_RGBE8 = 2,
  PF_PVRTC2_RGBA = 8,
  PF_PVRTC4_RGBA = 9,
  PF_PVRTC2_RGB = 10,
  PF_PVRTC4_RGB = 11,
  PF_DDS_DXT1 = 12,
  PF_DDS_DXT3 = 13,
  PF_DXT5 = 14,
  PF_DXT1 = 15,
  PF_ETC1 = 16,
  PF_ETC2_RGBA = 17,
  PF_ETC2_RGB = 18,
  PF_LA8 = 19,
  PF_L8 = 20,
};

// Which reader filled an image.
enum _image_kind : int32_t {
  IMAGE_BUILT_IN = 0,  // built-in picture, or nothing decoded
  IMAGE_PNG = 1,
  IMAGE_JPEG = 2,
  IMAGE_TGA = 3,
  IMAGE_DDS = 4,
  IMAGE_PVR = 5,
  IMAGE_RGBE = 6,
};

// Largest width, height or depth that any reader accepts, and the most bytes one decoded
// picture may take (8192 x 8192 RGBA); both are checked from the header before anything is
// allocated. Fuzz targets lower them so that huge claimed sizes stay cheap.
extern uint32_t image_side_limit;
constexpr uint32_t kDefaultImageSideLimit = 16384;
extern uint64_t image_byte_limit;
constexpr uint64_t kDefaultImageByteLimit = uint64_t{256} << 20;

// Pictures decoded from their data since start (every _image::Decode): what loads cost.
extern uint64_t image_decode_count;

// Why the readers refused a picture one of them recognised.
enum _image_refusal : uint8_t {
  IMAGE_ACCEPTED = 0,  // accepted, or no reader knew the data
  IMAGE_OVER_SIDE_LIMIT = 1,
  IMAGE_OVER_BYTE_LIMIT = 2,
  IMAGE_ENDS_EARLY = 3,  // its data ends before the picture does
  IMAGE_OVER_LOAD_BUDGET = 4,  // its load decoded all the picture bytes it may
  IMAGE_OVER_PASSES = 5,       // its scans would read the picture more often than any encoder's
};

// Passes over its whole picture a JPEG's scans may take together: each scan is read over all
// the blocks of its components, and the progressive scripts of encoders take under 10.
constexpr uint32_t kJpegMaxPasses = 32;

// Side of the built-in checker picture.
constexpr uint32_t kBuiltInPictureSide = 16;

struct _pixel_buffer {
  uint8_t* data;
  uint32_t channels;  // bytes per pixel of uncompressed data
  uint32_t width;
  uint32_t height;
  size_t length;  // bytes
};

class _image {
public:
  // Without decode: an empty image. With decode: an open stream is copied into the encoded
  // copy and decoded (an image no reader accepts stays empty, and one refused for a limit or
  // for data that ends early is logged with the stream's name); a null or closed stream gives
  // the built-in picture.
  _image(_stream* stream, bool decode);
  ~_image();
  _image(const _image&) = delete;
  _image& operator=(const _image&) = delete;

  // Takes an open stream over a whole file (loaded into memory) as the encoded copy, without
  // copying its bytes, and decodes it as the constructor does; a refusal is logged with the
  // stream's name. The image owns the stream from then on.
  bool DecodeStream(_stream* stream);
  // Tries the readers in order over the encoded copy; true when one accepted it. Otherwise
  // refusal tells why the reader that knew the data refused it.
  bool Decode();
  // For readers, from the header: false (refusal set) when a side is over the side limit or
  // the decoded bytes over the byte limit.
  bool WithinLimits(uint64_t picture_width, uint64_t picture_height, uint64_t bytes);
  // Replaces the pixel buffer with a zero-filled one. False (buffer left empty) when the
  // length does not fit, is over the byte limit or memory runs out. Readers that write every
  // byte before they accept a picture pass zero_fill false and spare clearing what they
  // overwrite anyway.
  bool Allocate(uint32_t width, uint32_t height, uint32_t channels, bool zero_fill = true);
  // Frees the pixels and zeroes every field except the encoded copy.
  void ClearDecoded();
  // Frees the old encoded copy and takes ownership of the given one.
  void ReplaceEncoded(_stream* stream);
  // Turns the image into the 16 x 16 checker picture (encoded copy included).
  void MakeBuiltInPicture();

  uint32_t BitsPerPixel() const;
  bool IsCompressed() const;
  void GetBlockSize(uint32_t& block_width, uint32_t& block_height, uint32_t& block_depth) const;
  // Address of one mip level of one face, or null when the level or face does not exist or
  // its bytes are not all inside the pixel buffer. width and height are unrounded; size is
  // the byte size of one face of the level.
  const uint8_t* GetMipLevel(uint32_t level, uint32_t face, uint32_t& level_width, uint32_t& level_height,
                             uint32_t& level_depth, uint32_t& size) const;
  // Writes the whole encoded copy in one write; false when there is none or it fails.
  bool SaveEncoded(_stream* stream) const;
  // Reads the first channel as a height field, replaces the pixels by RGB normals and
  // re-encodes them as PNG. Nothing happens to an empty or block-compressed image.
  void GenerateNormalMap(float strength);
  // The first half of GenerateNormalMap: the pixels become RGB normals (a PF_RGB8 image); the
  // encoded copy is left as it is. False, pixels unchanged, for an empty or block-compressed
  // image, when memory runs out, or when the load refuses the buffer a picture of fewer than
  // three channels needs for its map (refusal IMAGE_OVER_LOAD_BUDGET).
  bool ComputeNormalMap(float strength);

  int32_t kind = IMAGE_BUILT_IN;
  int32_t format = PF_RGBA8;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t faces = 0;
  uint32_t surfaces = 0;
  uint32_t mip_count = 0;
  _stream* encoded = nullptr;
  _pixel_buffer pixels = {};
  uint8_t refusal = IMAGE_ACCEPTED;  // an _image_refusal
};

uint32_t BitsPerPixel(int32_t format);
bool IsCompressedFormat(int32_t format);

// Upload flags.
constexpr uint32_t UPLOAD_CLAMP = 1;     // clamp to edge, else repeat
constexpr uint32_t UPLOAD_NEAREST = 2;   // nearest filtering, else linear
constexpr uint32_t UPLOAD_TOP_LEVEL = 4; // no further levels, no mipmap filtering

// Creates a 2D texture. An image that has no pixels (nothing decoded) or a format GL cannot
// take uploads the built-in picture and returns false. More than one face, depth slice or
// layer: false with nothing created. Larger than GL allows: the first solid-colour texture and
// false.
bool UploadTexture2D(unsigned int& texture, const _image* image, uint32_t flags);
// Creates a cube map from six uncompressed square images of one size (+X, -X, +Y, -Y, +Z,
// -Z). A face that cannot be used gets no data and the result is false.
bool UploadTextureCube(unsigned int& texture, const _image* const images[6]);
void SetTextureFiltering(unsigned int target, bool mipmapped, bool linear, float anisotropy);
