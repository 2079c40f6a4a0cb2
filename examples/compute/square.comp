#version 450
// Squares each value of the storage buffer in place, one invocation per
// value; the dispatch covers the buffer exactly.
layout(local_size_x = 64) in;

layout(set = 0, binding = 0, std430) buffer Values {
    uint values[];
};

void main() {
    uint i = gl_GlobalInvocationID.x;
    values[i] = values[i] * values[i];
}
