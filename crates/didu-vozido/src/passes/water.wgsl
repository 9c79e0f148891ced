// The water surface over the underwater scene: the resolved underwater image,
// tinted by the water's colour.

struct Water {
    ripple_physics: array<vec4f, 5>,
    ripple_curves: array<vec4f, 5>,
    // rgb, clarity
    color_tint: vec4f,
    large_current_color: vec4f,
    large_current_core_color: vec4f,
    secondary_current_color: vec4f,
    secondary_current_core_color: vec4f,
    detail_current_color: vec4f,
    detail_current_core_color: vec4f,
    wave_direction_ab: vec4f,
    wave_direction_c: vec4f,
    wave_frequency: vec4f,
    wave_speed: vec4f,
    wave_strength: vec4f,
    times: vec4f,
    ripple_count: u32,
    ripple_tiles_x: u32,
    ripple_tiles_y: u32,
    ripple_mask_words: u32,
    clouds: vec4f,
    wind_trains: array<vec4f, 8>,
    wind_amps: array<vec4f, 8>,
    wind: vec4f,
    wind_look: vec4f,
    wind_more: vec4f,
};

@group(1) @binding(0) var<uniform> water: Water;

@group(2) @binding(0) var underwater: texture_2d<f32>;
@group(2) @binding(1) var underwater_sampler: sampler;

struct Varyings {
    @builtin(position) position: vec4f,
    // Row 0 of the underwater image at v = 0: the pond's bottom.
    @location(0) uv: vec2f,
};

@vertex
fn vs(@location(0) position: vec3f, @location(1) uv: vec2f) -> Varyings {
    var out: Varyings;
    out.position = gl_position(vec4f(position.xy, 0.0, 1.0));
    out.uv = uv;
    return out;
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    // Never the image's very edge.
    let s = clamp(in.uv, vec2f(0.002), vec2f(0.998));
    let color = textureSampleLevel(underwater, underwater_sampler, s, 0.0).rgb * water.color_tint.xyz;
    return vec4f(color, 1.0);
}
