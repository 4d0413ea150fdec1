// The dominant light of an environment cube map: its samples sorted into brightness buckets,
// the brightest bucket giving a colour and a direction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/maths.h"

class _envmap_analyzer {
public:
  struct _bucket {
    float r, g, b, key;  // the sample that opened the bucket
    std::vector<_vec4> directions;
  };

  uint32_t width;
  uint32_t height;
  float step;  // keys are trunc(brightness x step) / step
  std::map<float, _bucket, std::greater<float>> buckets;  // largest key first

  _envmap_analyzer(uint32_t w, uint32_t h, float bucket_step) : width(w), height(h), step(bucket_step) {}

  // Samples the cube along width x height Hammersley directions on the GPU and buckets them;
  // the largest bucket's first colour and mean direction come out. False (outputs unchanged)
  // when the GPU pass cannot run.
  bool AnalyzeSpecular(_vec3& direction, _vec4& color, unsigned int cube);
  // The bucketing of sample colours (RGBA rows) with their directions.
  void Bucket(const float* rgba, const _vec4* directions, uint32_t count);
  // Colour and normalised direction sum of the largest bucket; false when there is none.
  bool Major(_vec3& direction, _vec4& color, uint32_t& samples) const;
};
