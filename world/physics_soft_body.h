// The soft-body builders, shared with the tests and the benchmark.
#pragma once

class btSoftBody;
struct btSoftBodyWorldInfo;

// The nodes, links (one per edge) and faces of a triangle mesh, constraints randomised: the
// library's mesh builder without its node-count-squared edge table.
btSoftBody* BuildTriMeshSoftBody(btSoftBodyWorldInfo& info, const float* positions, const int* triangles,
                                 int triangle_count);
// Links between index-list positions whose vertices lie nearer than 0.1 (seams).
void AppendSeamLinks(btSoftBody* body, const float* positions, const int* indices, int index_count);
