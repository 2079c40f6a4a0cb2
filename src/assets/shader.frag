#version 450

layout(location = 0) in vec3 in_normal;
layout(location = 1) in vec4 in_color;

layout(location = 0) out vec4 out_color;

void main() {
    vec3 light = normalize(vec3(0.3, 1.0, 0.5));
    float diffuse = max(dot(normalize(in_normal), light), 0.0);
    // A light grey base tinted by the object colour, so objects at rest
    // (colour black) still stand out from the green clear colour.
    vec3 base = vec3(0.6) + 0.4 * in_color.rgb;
    out_color = vec4(base * (0.25 + 0.75 * diffuse), 1.0);
}
