// The water surface over the underwater scene: the resolved underwater image
// sampled through a displacement (the ripples, the koi disturbance field, a
// gentle wobble and the wind surface), shaded by the wind waves' slope,
// tinted, with three layers of cellular current lines that a cloud's shade
// dims.

struct Water {
    // Per ripple kind: lifetime, start radius, expansion speed, distortion.
    ripple_physics: array<vec4f, 5>,
    // Per ripple kind: band sharpness, fade start, strength decay, 0.
    ripple_curves: array<vec4f, 5>,
    // rgb, clarity
    color_tint: vec4f,
    // Each current layer: line colour rgb and cell size, core colour rgb and
    // opacity.
    large_current_color: vec4f,
    large_current_core_color: vec4f,
    secondary_current_color: vec4f,
    secondary_current_core_color: vec4f,
    detail_current_color: vec4f,
    detail_current_core_color: vec4f,
    // Directions of current waves 0 and 1.
    wave_direction_ab: vec4f,
    // Direction of wave 2, amplitude, current lines on (1) or off (0).
    wave_direction_c: vec4f,
    wave_frequency: vec4f,
    wave_speed: vec4f,
    wave_strength: vec4f,
    // Large, secondary and detail current clocks, the frame's time.
    times: vec4f,
    ripple_count: u32,
    ripple_tiles_x: u32,
    ripple_tiles_y: u32,
    ripple_mask_words: u32,
    // Cloud strength, how much of the large and of the detail lines a full
    // shade takes away, 0.
    clouds: vec4f,
    // Per train: direction x, y, wavenumber, 0.
    wind_trains: array<vec4f, 8>,
    // Per train: push amplitude (points), slope amplitude, phase now, 0.
    wind_amps: array<vec4f, 8>,
    // Gust direction x, y, gust speed, gust size.
    wind: vec4f,
    // Wind on (1) or off (0), sharpness, gust contrast, depth.
    wind_look: vec4f,
    // Sheen, 0, 0, 0.
    wind_more: vec4f,
};

struct Ripple {
    // Centre (pond points, y down), squared inner and outer radii of the
    // ring the ripple moves.
    bounds: vec4f,
    // Age, kind × 2 + strength, 0, 0.
    state: vec4f,
};

@group(1) @binding(0) var<uniform> water: Water;
@group(1) @binding(1) var<storage, read> ripples: array<Ripple>;
@group(1) @binding(2) var<storage, read> ripple_masks: array<u32>;

@group(2) @binding(0) var underwater: texture_2d<f32>;
@group(2) @binding(1) var underwater_sampler: sampler;
@group(2) @binding(2) var disturbance: texture_2d<f32>;
@group(2) @binding(3) var disturbance_sampler: sampler;
@group(2) @binding(4) var cloud_mask: texture_2d<f32>;
@group(2) @binding(5) var cloud_sampler: sampler;
@group(2) @binding(6) var bed: texture_2d<f32>;
@group(2) @binding(7) var bed_sampler: sampler;

const RIPPLE_TILE: f32 = 16.0;
// Where the sun comes from, in pond points (y down).
const WIND_LIGHT: vec2f = vec2f(-0.646, -0.763);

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

fn hash22(p: vec2f) -> vec2f {
    return fract(sin(vec2f(dot(p, vec2f(127.1, 311.7)), dot(p, vec2f(269.5, 183.3)))) * 43758.5453);
}

// hash22(p).x alone, for the places that read only that.
fn hash22_x(p: vec2f) -> f32 {
    return fract(sin(dot(p, vec2f(127.1, 311.7))) * 43758.5453);
}

fn value_noise(p: vec2f) -> f32 {
    let cell = floor(p);
    let f = fract(p);
    let w = f * f * (3.0 - 2.0 * f);
    let a = hash22_x(cell);
    let b = hash22_x(cell + vec2f(1.0, 0.0));
    let c = hash22_x(cell + vec2f(0.0, 1.0));
    let d = hash22_x(cell + vec2f(1.0, 1.0));
    return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

fn warp_water(q: vec2f) -> vec2f {
    let wx = value_noise(q * 0.010);
    let wy = value_noise(q * 0.012 + vec2f(19.4, 7.8));
    let sx = value_noise(q * 0.022 + vec2f(31.8, -12.1));
    let sy = value_noise(q * 0.019 + vec2f(-8.2, 26.6));
    let broad = vec2f(sin(q.y * 0.025 + wy * 5.2), cos(q.x * 0.022 + wx * 5.6));
    let small = vec2f(sin((q.x + q.y) * 0.034 + sy * 4.8), cos((q.x - q.y) * 0.030 + sx * 5.1));
    return q + (vec2f(wx, wy) - 0.5) * 48.0 + (vec2f(sx, sy) - 0.5) * 18.0 + broad * 11.0 + small * 4.5;
}

// How far q lies from the border between its two nearest cells of a jittered
// grid whose cells pull with different weights.
fn cellular_border_distance(q: vec2f) -> f32 {
    let cell = floor(q);
    let f = fract(q);
    var nearest = 10.0;
    var second = 10.0;
    for (var y = -1; y <= 1; y++) {
        for (var x = -1; x <= 1; x++) {
            let n = vec2f(f32(x), f32(y));
            let seed = hash22(cell + n);
            let feature = n + 0.5 + 0.32 * sin(6.2831853 * seed);
            let influence = mix(0.68, 1.38, hash22_x(cell + n + vec2f(41.7, 13.2)));
            let distance = length(feature - f) / influence;
            if (distance < nearest) {
                second = nearest;
                nearest = distance;
            } else if (distance < second) {
                second = distance;
            }
        }
    }
    return second - nearest;
}

// q moved by the three slow current waves at clock t.
fn directional_wave_pixel(q: vec2f, t: f32) -> vec2f {
    let size = globals.resolution;
    let aspect = size.x / size.y;
    let c = (q / size - 0.5) * vec2f(aspect, 1.0);
    let a = water.wave_direction_ab.xy;
    let b = water.wave_direction_ab.zw;
    let e = water.wave_direction_c.xy;
    var slope = a * sin(dot(c, a) * water.wave_frequency.x - t * water.wave_speed.x) * water.wave_strength.x;
    slope += b * sin(dot(c, b) * water.wave_frequency.y - t * water.wave_speed.y) * water.wave_strength.y;
    slope += e * sin(dot(c, e) * water.wave_frequency.z - t * water.wave_speed.z) * water.wave_strength.z;
    return q + slope * vec2f(1.0 / aspect, 1.0) * water.wave_direction_c.z * size;
}

// The uv displacement of one ripple at p (pond points, y down).
fn ripple_displacement(ripple: Ripple, p: vec2f) -> vec2f {
    let delta = p - ripple.bounds.xy;
    let d2 = dot(delta, delta);
    if (d2 < ripple.bounds.z || d2 > ripple.bounds.w) {
        return vec2f(0.0);
    }
    let kind = floor(ripple.state.y / 2.0);
    let strength = gl_mod(ripple.state.y, 2.0);
    var physics = water.ripple_physics[0];
    var curves = water.ripple_curves[0];
    if (kind > 0.5) {
        physics = water.ripple_physics[1];
        curves = water.ripple_curves[1];
    }
    if (kind > 1.5) {
        physics = water.ripple_physics[2];
        curves = water.ripple_curves[2];
    }
    if (kind > 2.5) {
        physics = water.ripple_physics[3];
        curves = water.ripple_curves[3];
    }
    if (kind > 3.5) {
        physics = water.ripple_physics[4];
        curves = water.ripple_curves[4];
    }
    let age = ripple.state.x;
    let d = sqrt(d2);
    let radial = delta / max(d, 0.001);
    let radius = physics.y + age * physics.z;
    let sd = d - radius;
    let fade = 1.0 - smoothstep(physics.x * curves.y, physics.x, age);
    let life = clamp(age / max(physics.x, 0.001), 0.0, 1.0);
    let band = exp(-abs(sd) * curves.x) * fade * strength * (1.0 - life * curves.z);
    let side = select(1.0, -1.0, sd < 0.0);
    return vec2f(radial.x, -radial.y) * side * band * physics.w / globals.resolution;
}

// The wind's push (xy, points) and slope (zw) at p.
fn wind_surface(p: vec2f, time: f32) -> vec4f {
    var push = vec2f(0.0);
    var slope = vec2f(0.0);
    for (var i = 0; i < 8; i++) {
        let train = water.wind_trains[i];
        let amp = water.wind_amps[i];
        let phase = train.z * dot(train.xy, p) + amp.z;
        // Sharp crests.
        let wave = -sin(phase) * exp(water.wind_look.y * (cos(phase) - 1.0));
        push += train.xy * wave * amp.x;
        slope += train.xy * wave * amp.y;
    }
    let drift = (p - water.wind.xy * water.wind.z * time) / water.wind.w;
    let noise = value_noise(drift) * 0.65 +
                value_noise(drift * 2.03 + vec2f(5.2, 1.3) + vec2f(0.07, -0.05) * time) * 0.35;
    let gust = mix(1.0 - water.wind_look.z, 1.0, smoothstep(0.32, 0.72, noise));
    let depth = textureSampleLevel(bed, bed_sampler, p / globals.resolution, 0.0).a;
    let deep = mix(1.0, 0.6 + 0.8 * depth, water.wind_look.w);
    return vec4f(push * gust * deep, slope * gust);
}

// The vein and core of a line layer at border distance b.
fn lines(b: f32, n: f32) -> vec2f {
    let vein = 1.0 - smoothstep(0.032 + n * 0.010, 0.125 + n * 0.022, b);
    let core = 1.0 - smoothstep(0.010, 0.052, b);
    return vec2f(vein, core);
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let size = globals.resolution;
    let time = water.times.w;
    let uv = in.uv;
    let p = vec2f(uv.x * size.x, (1.0 - uv.y) * size.y);

    // A constant gentle wobble.
    var d = vec2f(sin(p.y * 0.051 + time * 0.31) + sin(p.y * 0.017 - time * 0.19),
                  cos(p.x * 0.043 - time * 0.23) + sin(p.x * 0.014 + time * 0.16)) * 0.13 / size;

    // Only the ripples whose ring reaches this tile.
    let words = water.ripple_mask_words;
    if (words > 0u) {
        let last = vec2f(f32(water.ripple_tiles_x - 1u), f32(water.ripple_tiles_y - 1u));
        let tile = vec2u(min(floor(p / RIPPLE_TILE), last));
        let first = (tile.y * water.ripple_tiles_x + tile.x) * words;
        for (var w = 0u; w < words; w++) {
            var bits = ripple_masks[first + w];
            while (bits != 0u) {
                let bit = countTrailingZeros(bits);
                d += ripple_displacement(ripples[w * 32u + bit], p);
                bits &= bits - 1u;
            }
        }
    }

    let field = textureSampleLevel(disturbance, disturbance_sampler, uv, 0.0).xy;
    d += vec2f(field.x, -field.y) / size;

    var slope = vec2f(0.0);
    if (water.wind_look.x > 0.5) {
        let wind = wind_surface(p, time);
        d += vec2f(wind.x, -wind.y) / size;
        slope = wind.zw;
    }

    // Never the image's very edge.
    let s = clamp(uv + d, vec2f(0.002), vec2f(0.998));
    var color = textureSampleLevel(underwater, underwater_sampler, s, 0.0).rgb;
    let q = vec2f(s.x * size.x, (1.0 - s.y) * size.y);

    color *= 1.0 - water.wind_more.x * 3.0 * dot(slope, WIND_LIGHT);
    color *= water.color_tint.xyz;
    let clarity = water.color_tint.w;

    var large_light = 1.0;
    var detail_light = 1.0;
    if (water.clouds.x > 0.0) {
        let shade = textureSampleLevel(cloud_mask, cloud_sampler, uv, 0.0).r * water.clouds.x;
        large_light = 1.0 - water.clouds.y * shade;
        detail_light = 1.0 - water.clouds.z * shade;
    }

    if (water.wave_direction_c.w > 0.5) {
        // How much of each layer shows; a layer that shows nothing is not
        // worked out.
        let clear = 1.0 - clarity;
        let large_weight = water.large_current_core_color.w * clear * large_light;
        let secondary_weight = water.secondary_current_core_color.w * clear * large_light;
        let detail_weight = water.detail_current_core_color.w * clear * detail_light;
        if (large_weight != 0.0 || secondary_weight != 0.0 || detail_weight != 0.0) {
            let large = directional_wave_pixel(q, water.times.x);
            let warped = warp_water(large);
            if (large_weight != 0.0) {
                let b = cellular_border_distance(warped / max(water.large_current_color.w, 0.001));
                let n = value_noise(warped * 0.018 + vec2f(3.7, 11.2));
                let line = lines(b, n);
                color += (line.x * water.large_current_color.rgb + line.y * water.large_current_core_color.rgb) *
                         large_weight;
            }
            if (secondary_weight != 0.0) {
                let secondary = warped + directional_wave_pixel(q, water.times.y) - large;
                let b = cellular_border_distance(secondary / max(water.secondary_current_color.w, 0.001) +
                                                 vec2f(5.2, 8.4));
                let n = value_noise(secondary * 0.015 + vec2f(17.6, -6.8));
                let line = lines(b, n);
                color += (line.x * water.secondary_current_color.rgb +
                          line.y * water.secondary_current_core_color.rgb) * secondary_weight;
            }
            if (detail_weight != 0.0) {
                let detail = warped + directional_wave_pixel(q, water.times.z) - large;
                let region = smoothstep(0.48, 0.75, value_noise(detail * 0.008 + vec2f(-5.1, 17.8)));
                // Outside its regions the detail layer has no lines at all.
                if (region > 0.0) {
                    let b = cellular_border_distance(detail / max(water.detail_current_color.w, 0.001) +
                                                     vec2f(9.6, 4.3));
                    let vein = (1.0 - smoothstep(0.030, 0.105, b)) * region;
                    let core = (1.0 - smoothstep(0.008, 0.043, b)) * region;
                    color += (vein * water.detail_current_color.rgb + core * water.detail_current_core_color.rgb) *
                             detail_weight;
                }
            }
        }
    }
    return vec4f(color, 1.0);
}
