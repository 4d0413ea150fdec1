// JPEG reader over libjpeg(-turbo). The library's error exit longjmps back into a small
// function whose locals are all trivial; the decompressor lives in a plain record of the
// caller, so no destructor is ever skipped.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

#include "core/stream.h"
#include "scene/image.h"
#include "scene/image_codecs.h"

namespace {

// libjpeg's working memory: enough for progressive pictures of several thousand pixels a
// side, refused beyond instead of swapping to nothing.
constexpr long kJpegMemoryLimit = 512L * 1024 * 1024;

struct _jpeg_error {
  jpeg_error_mgr manager;
  jmp_buf jump;
  bool ran_out;  // a read went past the end of the data
  bool cut;      // the image data ended before the picture did
};

// Readers stay silent: every file that reaches this reader after the PNG and TGA readers
// refused it would otherwise print a libjpeg complaint.
void JpegSilentMessage(j_common_ptr) {}

// Where the image data ends before the picture, libjpeg only warns and makes up the rest. In a
// file of one scan, running out of data alone is no loss: the decoder reads ahead, also over a
// missing end marker.
void JpegNoteWarning(j_common_ptr info, int level) {
  _jpeg_error* error = reinterpret_cast<_jpeg_error*>(info->err);
  if (level >= 0) return;
  if (error->manager.msg_code == JWRN_JPEG_EOF) error->ran_out = true;
  if (error->manager.msg_code == JWRN_HIT_MARKER) error->cut = true;
}

// Bytes libjpeg keeps for the coefficients of a file of several scans: the whole picture's
// blocks of 64 16-bit values, in whole rows and columns of each component's blocks.
uint64_t JpegCoefficientBytes(const jpeg_decompress_struct& info) {
  if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info))) return 0;
  uint64_t bytes = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const uint64_t across = (uint64_t{component.width_in_blocks} + component.h_samp_factor - 1) /
                            component.h_samp_factor * component.h_samp_factor;
    const uint64_t down = (uint64_t{component.height_in_blocks} + component.v_samp_factor - 1) /
                          component.v_samp_factor * component.v_samp_factor;
    bytes += across * down * sizeof(JBLOCK);
  }
  return bytes;
}

void JpegErrorExit(j_common_ptr info) {
  _jpeg_error* error = reinterpret_cast<_jpeg_error*>(info->err);
  longjmp(error->jump, 1);
}

// A file of several scans is read scan by scan over all the blocks of each scan's components,
// and a scan of a flat picture takes a few bytes: the blocks the scans read are counted, and
// the file is refused once they pass kJpegMaxPasses times the picture's blocks.
struct _jpeg_passes {
  jpeg_progress_mgr manager;  // first: libjpeg calls it with the decompressor
  int scan;
  uint64_t read;
  uint64_t allowed;
  bool over;
};

void JpegCountScan(j_common_ptr common) {
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  auto* passes = reinterpret_cast<_jpeg_passes*>(info->progress);
  if (info->input_scan_number == passes->scan) return;
  passes->scan = info->input_scan_number;
  for (int c = 0; c < info->comps_in_scan; ++c)
    passes->read += uint64_t{info->cur_comp_info[c]->width_in_blocks} * info->cur_comp_info[c]->height_in_blocks;
  if (passes->read <= passes->allowed) return;
  passes->over = true;
  longjmp(reinterpret_cast<_jpeg_error*>(info->err)->jump, 1);
}

uint64_t JpegPictureBlocks(const jpeg_decompress_struct& info) {
  uint64_t blocks = 0;
  for (int c = 0; c < info.num_components; ++c)
    blocks += uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
  return blocks;
}

struct _jpeg_job {
  jpeg_decompress_struct info;
  _jpeg_error error;
  _jpeg_passes passes;
  const uint8_t* data;
  size_t size;
  uint8_t* pixels;
  uint32_t row_bytes;
};

bool JpegReadHeader(_jpeg_job* job) {
  if (setjmp(job->error.jump)) return false;
  jpeg_create_decompress(&job->info);
  job->info.mem->max_memory_to_use = kJpegMemoryLimit;
  jpeg_mem_src(&job->info, job->data, static_cast<unsigned long>(job->size));
  if (jpeg_read_header(&job->info, TRUE) != JPEG_HEADER_OK) return false;
  // Grey pictures decode as RGB; CMYK cannot, and is refused below.
  if (job->info.jpeg_color_space == JCS_GRAYSCALE || job->info.jpeg_color_space == JCS_YCbCr ||
      job->info.jpeg_color_space == JCS_RGB)
    job->info.out_color_space = JCS_RGB;
  return true;
}

bool JpegStart(_jpeg_job* job) {
  if (setjmp(job->error.jump)) return false;
  job->passes.manager.progress_monitor = JpegCountScan;
  job->passes.allowed = JpegPictureBlocks(job->info) * kJpegMaxPasses;
  job->info.progress = &job->passes.manager;
  jpeg_start_decompress(&job->info);
  // A file of several scans is read whole here: one that runs out lacks scans.
  if (jpeg_has_multiple_scans(&job->info) && job->error.ran_out) job->error.cut = true;
  return true;
}

bool JpegReadRows(_jpeg_job* job) {
  if (setjmp(job->error.jump)) return false;
  while (job->info.output_scanline < job->info.output_height) {
    JSAMPROW row = job->pixels + static_cast<size_t>(job->info.output_scanline) * job->row_bytes;
    if (jpeg_read_scanlines(&job->info, &row, 1) != 1 || job->error.cut) return false;
  }
  jpeg_finish_decompress(&job->info);
  return !job->error.cut;
}

}  // namespace

bool ReadJPEG(_image& image) {
  _stream* stream = image.encoded;
  if (!stream || !stream->data || stream->size == 0) return false;
  _jpeg_job* job = static_cast<_jpeg_job*>(std::calloc(1, sizeof(_jpeg_job)));
  if (!job) return false;
  job->info.err = jpeg_std_error(&job->error.manager);
  job->error.manager.error_exit = JpegErrorExit;
  job->error.manager.output_message = JpegSilentMessage;
  job->error.manager.emit_message = JpegNoteWarning;
  job->data = stream->data;
  job->size = stream->size;
  bool ok = JpegReadHeader(job);
  // Sizes are checked before the library allocates for them: the RGB picture, and the
  // coefficients it keeps for a picture of several scans.
  ok = ok && job->info.image_width != 0 && job->info.image_height != 0 &&
       image.WithinLimits(job->info.image_width, job->info.image_height,
                          std::max(uint64_t{job->info.image_width} * job->info.image_height * 3,
                                   JpegCoefficientBytes(job->info)));
  ok = ok && job->info.out_color_space == JCS_RGB && JpegStart(job) && !job->error.cut;
  ok = ok && job->info.output_components == 3 && job->info.output_width <= image_side_limit &&
       job->info.output_height <= image_side_limit;
  // Every row is written before the picture is accepted.
  ok = ok && image.Allocate(job->info.output_width, job->info.output_height, 3, false);
  if (ok) {
    job->pixels = image.pixels.data;
    job->row_bytes = job->info.output_width * 3;
    ok = JpegReadRows(job);
  }
  const uint32_t width = job->info.output_width, height = job->info.output_height;
  if (!ok && image.refusal == IMAGE_ACCEPTED && job->passes.over) image.refusal = IMAGE_OVER_PASSES;
  if (!ok && image.refusal == IMAGE_ACCEPTED && (job->error.ran_out || job->error.cut))
    image.refusal = IMAGE_ENDS_EARLY;
  jpeg_destroy_decompress(&job->info);
  std::free(job);
  if (!ok) return false;
  image.kind = IMAGE_JPEG;
  image.format = PF_RGB8;
  image.width = width;
  image.height = height;
  image.depth = image.faces = image.surfaces = image.mip_count = 1;
  return true;
}
