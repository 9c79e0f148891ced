// Duckweed: leaves baked in their patch's frame, placed by their patch's
// drift and turn, pushed and spun by passing ripples, and their shadows.

struct Duckweed {
    patches: array<vec4f, 32>,        // world x, y, rotation, 0
    ripples: array<vec4f, 32>,        // x, y, age, kind index
    ripple_strength: array<vec4f, 8>, // ripple i at [i / 4][i % 4]
    type_physics: array<vec4f, 5>,    // per kind: lifetime, start radius, expansion speed, 0
    tuning: vec4f,                    // strength, band width, falloff distance, maximum push
    extra: vec4f,                     // spin, shadow offset x, y, unused
    color: vec4f,                     // colour multiplier rgb, opacity
    ripple_count: u32,
    padding0: u32,
    padding1: u32,
    padding2: u32,
};

@group(1) @binding(0) var<uniform> duckweed: Duckweed;

struct LeafIn {
    @location(0) position: vec3f,
    @location(1) color: vec3f,
    @location(2) centre: vec2f,
    @location(3) sign: f32,
    @location(4) patch_index: f32,
};

struct VertexOut {
    @builtin(position) clip: vec4f,
    @location(0) color: vec3f,
};

fn rotate(v: vec2f, a: f32) -> vec2f {
    let c = cos(a);
    let s = sin(a);
    return vec2f(v.x * c - v.y * s, v.x * s + v.y * c);
}

// Where a leaf vertex lies on the pond this frame.
fn place(leaf_in: LeafIn) -> vec2f {
    let home = duckweed.patches[min(u32(leaf_in.patch_index + 0.5), 31u)];
    var p = home.xy + rotate(leaf_in.position.xy, home.z);
    let count = min(duckweed.ripple_count, 32u);
    if (count == 0u) {
        return p;
    }
    let leaf = home.xy + rotate(leaf_in.centre, home.z);
    let width = max(duckweed.tuning.y, 0.001);
    let falloff = max(duckweed.tuning.z, 0.001);
    var push = vec2f(0.0);
    var spin = 0.0;
    for (var i = 0u; i < 32u; i++) {
        if (i >= count) {
            break;
        }
        let ripple = duckweed.ripples[i];
        let physics = duckweed.type_physics[min(u32(ripple.w + 0.5), 4u)];
        let delta = leaf - ripple.xy;
        let d = length(delta);
        var dir = vec2f(0.0);
        if (d > 0.001) {
            dir = delta / d;
        }
        let front = physics.y + physics.z * ripple.z;
        let x = d - front;
        let envelope = exp(-(x * x) / (width * width));
        let remaining = clamp(1.0 - ripple.z / max(physics.x, 0.0001), 0.0, 1.0);
        let amp = duckweed.tuning.x * duckweed.ripple_strength[i / 4u][i % 4u] * remaining * remaining /
                  (1.0 + d / falloff);
        push += dir * amp * envelope * (x / width) * 2.33;
        spin += amp * envelope * duckweed.extra.x;
    }
    let reach = length(push);
    if (reach > duckweed.tuning.w && reach > 0.0) {
        push = push * (duckweed.tuning.w / reach);
    }
    return leaf + rotate(p - leaf, spin * leaf_in.sign) + push;
}

@vertex
fn vs_leaf(leaf_in: LeafIn) -> VertexOut {
    let p = place(leaf_in);
    return VertexOut(gl_position(globals.projection * vec4f(p, leaf_in.position.z, 1.0)), leaf_in.color);
}

@vertex
fn vs_shadow(leaf_in: LeafIn) -> VertexOut {
    let p = place(leaf_in) + duckweed.extra.yz;
    return VertexOut(gl_position(globals.projection * vec4f(p, leaf_in.position.z, 1.0)), vec3f(1.0));
}

@fragment
fn fs_leaf(in: VertexOut) -> @location(0) vec4f {
    return vec4f(duckweed.color.rgb * in.color * globals.surface_light.rgb, duckweed.color.a);
}

@fragment
fn fs(in: VertexOut) -> @location(0) vec4f {
    return vec4f(duckweed.color.rgb * in.color, duckweed.color.a);
}
