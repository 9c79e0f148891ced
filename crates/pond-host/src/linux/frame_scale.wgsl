// Draws a frame buffer over the whole target: one triangle that covers it,
// sampling with the pass's filter.

struct Scaled {
    @builtin(position) position: vec4f,
    @location(0) coordinate: vec2f,
};

@group(0) @binding(0) var frame: texture_2d<f32>;
@group(0) @binding(1) var frame_sampler: sampler;

@vertex
fn vs(@builtin(vertex_index) i: u32) -> Scaled {
    // (0, 0), (2, 0), (0, 2): the triangle's inside covers clip space.
    let u = f32((i << 1u) & 2u);
    let v = f32(i & 2u);
    var out: Scaled;
    out.position = vec4f(2.0 * u - 1.0, 2.0 * v - 1.0, 0.0, 1.0);
    // Clip y grows upwards, texture rows downwards.
    out.coordinate = vec2f(u, 1.0 - v);
    return out;
}

@fragment
fn fs(in: Scaled) -> @location(0) vec4f {
    return textureSample(frame, frame_sampler, in.coordinate);
}
