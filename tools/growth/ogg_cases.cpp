// Ogg Vorbis music: decoded from memory through the engine's stream callbacks.
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/stream.h"
#include "gameplay/sound.h"
#include "growth.h"

namespace growth {
namespace {

// Moves finished pages into out; with flush set, ogg_stream_flush also emits a partly filled page,
// so the headers and the stream's tail are not held back.
void Pages(ogg_stream_state& os, std::string& out, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
    out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
    out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
  }
}

// One logical stream of a tone, with its comments.
void EncodeLink(std::string& out, uint32_t frames, uint32_t comments, int serial) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  // Mono at 11025 Hz, matching the frame counts MakeOgg derives from seconds.
  vorbis_encode_init_vbr(&vi, 1, 11025, 0.0f);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  // Each comment adds one TITLE tag, so the comment header grows with the count.
  for (uint32_t i = 0; i < comments; ++i) vorbis_comment_add_tag(&vc, "TITLE", ("growth " + std::to_string(i)).c_str());
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  // Flushing here puts the three header packets on their own pages before any audio packet.
  Pages(os, out, true);
  // Writes in chunks of up to 1024 frames, then one extra pass with a step of 0 that calls
  // vorbis_analysis_wrote with 0 to end the stream; done = frames + 1 ends the loop. With frames
  // 2048 the steps are 1024, 1024, 0.
  for (uint32_t done = 0; done <= frames;) {
    const uint32_t step = std::min<uint32_t>(1024, frames - done);
    if (step == 0) {
      vorbis_analysis_wrote(&vd, 0);
      done = frames + 1;
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, int(step));
      for (uint32_t i = 0; i < step; ++i) buffer[0][i] = 0.5f * std::sin(float(done + i) * 0.25f);
      vorbis_analysis_wrote(&vd, int(step));
      done += step;
    }
    // Blocks are drained after every write, so packets reach pages as they form.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        Pages(os, out, false);
      }
    }
  }
  // Emits the last partial page, which holds the end-of-stream packet.
  Pages(os, out, true);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
}

// kinds: seconds of sound, comments, chained links (the seconds are shared among them).
std::string MakeOgg(const _counts& n) {
  std::string out;
  const uint32_t links = std::max(n[2], 1u);
  // Frames are split evenly among links: 8 seconds and 50 links give 88200 / 50 = 1764 each. Only
  // the first link carries comments, and serials start at 1.
  for (uint32_t l = 0; l < links; ++l) EncodeLink(out, n[0] * 11025 / links, l == 0 ? n[1] : 0, int(l + 1));
  return out;
}

void AddCases() {
  Register({"ogg/decode", {"seconds", "comments", "links"}, {8, 2000, 50}, MakeOgg, [](const std::string& input) {
              _stream stream(static_cast<const void*>(input.data()), uint32_t(input.size()));
              std::vector<uint8_t> samples;
              int32_t format = 0, rate = 0;
              DecodeOggVorbis(stream, "growth.ogg", samples, format, rate, uint64_t(256) << 20);
            }});
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
