// Draws a low-resolution image (the pond, a frame buffer) over a whole output
// buffer: one triangle that covers the target, sampling with the pass's
// filter.

struct Scaled {
    @builtin(position) position: vec4f,
    @location(0) coordinate: vec2f,
};

@group(0) @binding(0) var pond: texture_2d<f32>;
@group(0) @binding(1) var pond_sampler: sampler;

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
    return textureSample(pond, pond_sampler, in.coordinate);
}

// Sharp bilinear, with the linear sampler: each texel is drawn flat at its
// centre colour, and only a band of 0.5 / p texels on either side of a texel
// edge (about one screen pixel) slides to the edge, where the linear filter
// blends the two neighbours. p is the whole magnification per axis, so every
// texel takes the same number of flat screen pixels.
@fragment
fn fs_sharp(in: Scaled) -> @location(0) vec4f {
    let texels = vec2f(textureDimensions(pond));
    let screen = vec2f(1.0 / abs(dpdx(in.coordinate.x)), 1.0 / abs(dpdy(in.coordinate.y)));
    let p = max(floor(screen / texels), vec2f(1.0));
    let t = in.coordinate * texels;
    let c = fract(t) - 0.5;
    let h = 0.5 - 0.5 / p;
    let b = (c - clamp(c, -h, h)) * p + 0.5;
    return textureSample(pond, pond_sampler, (floor(t) + b) / texels);
}
