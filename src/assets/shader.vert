#version 450

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;

layout(set = 0, binding = 0) uniform UniformData {
    mat4 view;
    mat4 projection;
} frame;

layout(push_constant) uniform PushData {
    mat4 model;
    vec4 color;
} object;

layout(location = 0) out vec3 out_normal;
layout(location = 1) out vec4 out_color;

void main() {
    gl_Position = frame.projection * frame.view * object.model * vec4(in_position, 1.0);
    // The model matrix is a rotation times a uniform scale, so its upper 3x3
    // turns normals correctly up to length.
    out_normal = mat3(object.model) * in_normal;
    out_color = object.color;
}
