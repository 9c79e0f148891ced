// The final grade of the frame: cloud shade and sun between the clouds, a
// slow cloud wave, tint and brightness, saturation, contrast, a directional
// light and the vignette.

struct Weather {
    // rgb, brightness
    tint: vec4f,
    // rgb, strength
    light_color: vec4f,
    // x, y, contrast, saturation
    light_direction: vec4f,
    // vignette, the grade's cloud strength, time, 0
    misc: vec4f,
    // rgb, opacity × cloud strength
    cloud_shade: vec4f,
    // cloud strength, sun lift × cloud strength, 0, 0
    clouds: vec4f,
};

@group(1) @binding(0) var<uniform> weather: Weather;

@group(2) @binding(0) var scene: texture_2d<f32>;
@group(2) @binding(1) var scene_sampler: sampler;
@group(2) @binding(2) var cloud_mask: texture_2d<f32>;
@group(2) @binding(3) var cloud_sampler: sampler;

struct Varyings {
    @builtin(position) position: vec4f,
    // Follows the scene targets: v = 0 is the pond's bottom.
    @location(0) uv: vec2f,
};

// Into a scene target, whose row 0 is the pond's bottom.
@vertex
fn vs(@location(0) position: vec3f, @location(1) uv: vec2f) -> Varyings {
    var out: Varyings;
    out.position = gl_position(vec4f(position.xy, 0.0, 1.0));
    out.uv = uv;
    return out;
}

// Into a presentable surface, whose row 0 is the top: no flip.
@vertex
fn vs_top(@location(0) position: vec3f, @location(1) uv: vec2f) -> Varyings {
    var out: Varyings;
    out.position = vec4f(position.xy, 0.5, 1.0);
    out.uv = uv;
    return out;
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let uv = in.uv;
    var color = textureSampleLevel(scene, scene_sampler, uv, 0.0).rgb;

    let strength = weather.clouds.x;
    if (strength > 0.0) {
        let shade = textureSampleLevel(cloud_mask, cloud_sampler, uv, 0.0).r;
        var lit = color + weather.clouds.y * color * (1.0 - color);
        lit = lit * mix(vec3f(1.0), vec3f(1.03, 1.01, 0.95), strength);
        let shaded = mix(color, weather.cloud_shade.rgb, weather.cloud_shade.a);
        color = mix(lit, shaded, shade);
    }

    let time = weather.misc.z;
    let wave = (sin(uv.x * 5.2 + uv.y * 2.1 + time * 0.035) + sin(uv.x * 2.3 - uv.y * 4.7 - time * 0.022) +
                sin((uv.x + uv.y) * 8.1 + time * 0.016)) / 6.0 + 0.5;
    color = color * (1.0 - weather.misc.y * (0.055 + wave * 0.075));

    color = color * weather.tint.xyz * weather.tint.w;
    let luminance = dot(color, vec3f(0.2126, 0.7152, 0.0722));
    color = mix(vec3f(luminance), color, weather.light_direction.w);
    color = (color - 0.5) * weather.light_direction.z + 0.5;

    let c = uv - 0.5;
    // A light without a direction adds nothing (normalising it would give NaN).
    let direction = weather.light_direction.xy;
    let reach = length(direction);
    if (reach > 0.0) {
        let d = smoothstep(0.05, 0.95, dot(c, direction / reach) + 0.5);
        color = color + weather.light_color.xyz * d * weather.light_color.w;
    }

    let e = smoothstep(0.36, 0.76, length(c * vec2f(1.0, 1.3)));
    color = color * (1.0 - e * weather.misc.x);
    return vec4f(max(color, vec3f(0.0)), 1.0);
}
