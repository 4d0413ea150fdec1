// Our own stripifier: turns an indexed triangle list into one triangle strip, stitched with
// degenerate triangles, that draws exactly the list's triangles with their winding.
#pragma once

#include <cstdint>
#include <vector>

// Triangles with a repeated corner draw nothing and are left out; a trailing partial triangle
// is ignored. New strips start next to the vertices of a simulated FIFO vertex cache of
// cache_size entries, so that consecutive strips reuse cached vertices.
void BuildTriangleStrip(const uint16_t* indices, uint32_t index_count, uint32_t cache_size,
                        std::vector<uint16_t>& strip);
