// Put in front of every renderer shader.

struct Globals {
    projection: mat4x4f,
    resolution: vec2f,
    time: f32,
    alpha: f32,
    surface_light: vec4f,
    koi_light: vec4f,
};

@group(0) @binding(0) var<uniform> globals: Globals;

// Flips y so that row 0 of every offscreen target is the pond's bottom, and
// pins z inside the clip range: nothing is depth-tested.
fn gl_position(clip: vec4f) -> vec4f {
    return vec4f(clip.x, -clip.y, 0.5 * clip.w, clip.w);
}

// A modulo whose result takes the sign of y.
fn gl_mod(x: f32, y: f32) -> f32 {
    return x - y * floor(x / y);
}

