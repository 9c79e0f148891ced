// The bowl mask multiplied over the bed and over the graded frame: darker
// toward the walls of a pond that spans several displays, never across a seam.

struct Bowl {
    // bed-edge strength, vignette strength, 1 when the final target's row 0
    // is the pond's top, 0
    strength: vec4f,
};

@group(1) @binding(0) var mask: texture_2d<f32>;
@group(1) @binding(1) var bowl_sampler: sampler;
@group(2) @binding(0) var<uniform> bowl: Bowl;

struct Varyings {
    @builtin(position) position: vec4f,
    // (0, 0) is the pond's top left, as the mask's first texel.
    @location(0) uv: vec2f,
};

// One triangle over the whole target. The scene targets keep row 0 at the
// pond's bottom; the final target has it at the top when it is a surface.
fn cover(index: u32, top_first: f32) -> Varyings {
    let corner = vec2f(f32((index * 2u) & 2u), f32(index & 2u));
    var out: Varyings;
    out.position = vec4f(corner * 2.0 - 1.0, 0.0, 1.0);
    out.uv = vec2f(corner.x, mix(corner.y, 1.0 - corner.y, top_first));
    return out;
}

@vertex
fn vs_bed(@builtin(vertex_index) index: u32) -> Varyings {
    return cover(index, 0.0);
}

@vertex
fn vs_final(@builtin(vertex_index) index: u32) -> Varyings {
    return cover(index, bowl.strength.z);
}

@fragment
fn fs_bed(in: Varyings) -> @location(0) vec4f {
    let edge = textureSample(mask, bowl_sampler, in.uv).r;
    return vec4f(vec3f(1.0 - edge * bowl.strength.x), 1.0);
}

@fragment
fn fs_vignette(in: Varyings) -> @location(0) vec4f {
    let edge = textureSample(mask, bowl_sampler, in.uv).g;
    return vec4f(vec3f(1.0 - edge * bowl.strength.y), 1.0);
}
