// The pond floor: a vertical tone from deep to shallow, a fine grain with
// dark specks, darker toward the edges.

struct Bed {
    model_view: mat4x4f,
    deep_color: vec4f,
    shallow_color: vec4f,
    speck_color: vec4f,
    // vertical tone, grain scale, edge darkening, 0
    tone: vec4f,
};

@group(1) @binding(0) var<uniform> bed: Bed;

struct Varyings {
    @builtin(position) position: vec4f,
    @location(0) uv: vec2f,
};

@vertex
fn vs(@location(0) position: vec3f, @location(1) uv: vec2f) -> Varyings {
    var out: Varyings;
    out.position = gl_position(globals.projection * bed.model_view * vec4f(position, 1.0));
    out.uv = uv;
    return out;
}

fn hash21(p: vec2f) -> f32 {
    var q = fract(p * vec2f(123.34, 456.21));
    q = q + dot(q, q + 45.32);
    return fract(q.x * q.y);
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let t = smoothstep(0.0, 1.0, in.uv.y) * bed.tone.x;
    var color = mix(bed.deep_color.rgb, bed.shallow_color.rgb, t);
    let cell = floor(in.uv * globals.resolution * bed.tone.y);
    let g = hash21(cell);
    color = color - smoothstep(0.975, 0.998, g) * bed.speck_color.rgb;
    let e = smoothstep(0.48, 0.82, length((in.uv - 0.5) * vec2f(1.0, 1.25)));
    color = color * (1.0 - e * bed.tone.z);
    return vec4f(color, 1.0);
}
