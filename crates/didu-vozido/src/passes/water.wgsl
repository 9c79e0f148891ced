// The water surface over the underwater scene: the resolved underwater image
// sampled through a displacement (the ripples, the koi disturbance field, a
// gentle wobble and the wind surface), shaded by the wind waves' slope,
// tinted, with three layers of cellular current lines that a cloud's shade
// dims.
//
// The cells of a line layer never move: only the warp that carries the
// water's points into them does. So each layer's distance to the nearest
// cell border is worked out once into a cell map (the "current cells" pass,
// when the cells' reach changes) and read back with four texels, instead of
// searching nine cells at every pixel. And when the frame has at least two
// pixels per pond point along each axis, what changes little from one pond
// point to the next is worked out once per pond point: the "water motion"
// field (the wobble, the koi disturbance and the wind, in points, and the
// wind slope), the "current borders" field (the two fine layers' border
// distances, signed so that they run through zero across a border and can
// be sampled between points) and the "current lines" field (the large
// lines, the detail regions and the cloud shade). Only the ripples and the
// shapes of the two fine layers' lines are worked out for every pixel.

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
    // Sheen; the "water motion" field in use (1) or not (0); the "current
    // borders" and "current lines" fields in use (1) or not (0); 0.
    wind_more: vec4f,
    // Per line layer (large, secondary, detail), its cell map: the cell
    // coordinates of the map's corner, texels per cell (0: no map, search
    // the cells), 0; then its first row in the atlas, its width and height
    // in texels, 0.
    maps: array<vec4f, 6>,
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
// The cell maps of the three layers, one above the other: signed border
// distance and border key (Rg16Float).
@group(2) @binding(8) var cell_maps: texture_2d<f32>;
@group(2) @binding(9) var cell_maps_sampler: sampler;
// The fields, one texel per pond point from the corner (0, 0) on, row 0 at
// the pond's top; the water alone reads them.
@group(2) @binding(10) var motion_field: texture_2d<f32>;
@group(2) @binding(11) var motion_sampler: sampler;
@group(2) @binding(12) var borders_field: texture_2d<f32>;
@group(2) @binding(13) var borders_sampler: sampler;
@group(2) @binding(14) var lines_field: texture_2d<f32>;
@group(2) @binding(15) var lines_sampler: sampler;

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

// The two nearest cells of q in a jittered grid whose cells pull with
// different weights: their weighted distances and the cells themselves.
struct Border {
    nearest: f32,
    second: f32,
    nearest_cell: vec2f,
    second_cell: vec2f,
};

fn cellular_border(q: vec2f) -> Border {
    let cell = floor(q);
    let f = fract(q);
    var border = Border(10.0, 10.0, cell, cell);
    for (var y = -1; y <= 1; y++) {
        for (var x = -1; x <= 1; x++) {
            let n = vec2f(f32(x), f32(y));
            let seed = hash22(cell + n);
            let feature = n + 0.5 + 0.32 * sin(6.2831853 * seed);
            let influence = mix(0.68, 1.38, hash22_x(cell + n + vec2f(41.7, 13.2)));
            let distance = length(feature - f) / influence;
            if (distance < border.nearest) {
                border.second = border.nearest;
                border.second_cell = border.nearest_cell;
                border.nearest = distance;
                border.nearest_cell = cell + n;
            } else if (distance < border.second) {
                border.second = distance;
                border.second_cell = cell + n;
            }
        }
    }
    return border;
}

// A number for each cell from 0 to 15, different for any two cells less
// than four apart along an axis: the cells that the four texels around a
// point see as nearest or second nearest never are.
fn cell_name(cell: vec2f) -> f32 {
    return gl_mod(cell.x, 4.0) + 4.0 * gl_mod(cell.y, 4.0);
}

// The distance of q from the border between its two nearest cells, from
// the cell map of `layer` when it has one.
fn border_distance(layer: i32, q: vec2f) -> f32 {
    let map = water.maps[2 * layer];
    if (map.z == 0.0) {
        let border = cellular_border(q);
        return border.second - border.nearest;
    }
    let place = water.maps[2 * layer + 1];
    // Texel i of the map holds the point corner + (i + 0.5) / texels per cell.
    let t = clamp((q - map.xy) * map.z, vec2f(1.0), place.yz - 1.0);
    let uv = (t + vec2f(0.0, place.x)) / vec2f(textureDimensions(cell_maps, 0));
    // Gathered in the order (0, 1), (1, 1), (1, 0), (0, 0).
    let distance = textureGather(0, cell_maps, cell_maps_sampler, uv);
    let pair = textureGather(1, cell_maps, cell_maps_sampler, uv);
    let second = floor(pair / 16.0);
    let nearest = pair - 16.0 * second;
    let w = fract(t - 0.5);
    // The two cells of the texel nearest to q. A texel across their border
    // has them the other way round: there the distance counts below zero,
    // so that it runs smoothly through the border.
    let own = select(select(pair.w, pair.z, w.x >= 0.5), select(pair.x, pair.y, w.x >= 0.5), w.y >= 0.5);
    let own_second = floor(own / 16.0);
    let own_nearest = own - 16.0 * own_second;
    let near = (nearest == vec4f(own_nearest)) & (second == vec4f(own_second));
    let across = (nearest == vec4f(own_second)) & (second == vec4f(own_nearest));
    if (!all(near | across)) {
        // Another cell comes in: only a search is exact, and only where a
        // line may show. No line reaches past 0.15, and a border within the
        // texels leaves one of them nearer than 2.1 texels' worth of distance.
        if (any(distance < vec4f(0.15 + 2.1 / map.z))) {
            let border = cellular_border(q);
            return border.second - border.nearest;
        }
        return mix(mix(distance.w, distance.z, w.x), mix(distance.x, distance.y, w.x), w.y);
    }
    let signed = select(-distance, distance, near);
    return abs(mix(mix(signed.w, signed.z, w.x), mix(signed.x, signed.y, w.x), w.y));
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

// The constant gentle wobble at p, in points along the image's axes.
fn wobble(p: vec2f, time: f32) -> vec2f {
    return vec2f(sin(p.y * 0.051 + time * 0.31) + sin(p.y * 0.017 - time * 0.19),
                 cos(p.x * 0.043 - time * 0.23) + sin(p.x * 0.014 + time * 0.16)) * 0.13;
}

// d with the displacement of the ripples at p added, in uv.
fn add_ripples(start: vec2f, p: vec2f) -> vec2f {
    var d = start;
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
    return d;
}

// The cloud shade at uv, times the cloud strength; 0 without clouds.
fn shade_at(uv: vec2f) -> f32 {
    if (water.clouds.x > 0.0) {
        return textureSampleLevel(cloud_mask, cloud_sampler, uv, 0.0).r * water.clouds.x;
    }
    return 0.0;
}

// How much of the large, secondary and detail lines shows under a shade.
fn layer_weights(shade: f32) -> vec3f {
    let large_light = 1.0 - water.clouds.y * shade;
    let detail_light = 1.0 - water.clouds.z * shade;
    let clear = 1.0 - water.color_tint.w;
    return vec3f(water.large_current_core_color.w * clear * large_light,
                 water.secondary_current_core_color.w * clear * large_light,
                 water.detail_current_core_color.w * clear * detail_light);
}

// Where q lies in the three layers: the large layer's warped point, and the
// secondary and detail points.
struct CurrentWarp {
    large: vec2f,
    warped: vec2f,
    secondary: vec2f,
    detail: vec2f,
};

fn current_warp(q: vec2f) -> CurrentWarp {
    var w: CurrentWarp;
    w.large = directional_wave_pixel(q, water.times.x);
    w.warped = warp_water(w.large);
    w.secondary = w.warped + directional_wave_pixel(q, water.times.y) - w.large;
    w.detail = w.warped + directional_wave_pixel(q, water.times.z) - w.large;
    return w;
}

fn large_lines(warped: vec2f) -> vec2f {
    let b = border_distance(0, warped / max(water.large_current_color.w, 0.001));
    return lines(b, value_noise(warped * 0.018 + vec2f(3.7, 11.2)));
}

// Where a point of the secondary layer lies in its cells, and the noise
// that widens its lines there.
fn secondary_cell_point(secondary: vec2f) -> vec2f {
    return secondary / max(water.secondary_current_color.w, 0.001) + vec2f(5.2, 8.4);
}

fn secondary_noise(secondary: vec2f) -> f32 {
    return value_noise(secondary * 0.015 + vec2f(17.6, -6.8));
}

fn secondary_lines(secondary: vec2f) -> vec2f {
    return lines(border_distance(1, secondary_cell_point(secondary)), secondary_noise(secondary));
}

// Outside its regions the detail layer has no lines at all.
fn detail_region(detail: vec2f) -> f32 {
    return smoothstep(0.48, 0.75, value_noise(detail * 0.008 + vec2f(-5.1, 17.8)));
}

fn detail_cell_point(detail: vec2f) -> vec2f {
    return detail / max(water.detail_current_color.w, 0.001) + vec2f(9.6, 4.3);
}

// The detail layer's vein and core at border distance b.
fn detail_shape(b: f32, region: f32) -> vec2f {
    return vec2f(1.0 - smoothstep(0.030, 0.105, b), 1.0 - smoothstep(0.008, 0.043, b)) * region;
}

fn detail_lines(detail: vec2f, region: f32) -> vec2f {
    return detail_shape(border_distance(2, detail_cell_point(detail)), region);
}

fn large_color(line: vec2f, weight: f32) -> vec3f {
    return (line.x * water.large_current_color.rgb + line.y * water.large_current_core_color.rgb) * weight;
}

fn secondary_color(line: vec2f, weight: f32) -> vec3f {
    return (line.x * water.secondary_current_color.rgb + line.y * water.secondary_current_core_color.rgb) * weight;
}

fn detail_color(line: vec2f, weight: f32) -> vec3f {
    return (line.x * water.detail_current_color.rgb + line.y * water.detail_current_core_color.rgb) * weight;
}

// The current lines' colour at q (pond points, y down) under the cloud
// shade at uv: a layer that shows nothing is not worked out.
fn current_lines(q: vec2f, uv: vec2f) -> vec3f {
    var color = vec3f(0.0);
    let weight = layer_weights(shade_at(uv));
    if (any(weight != vec3f(0.0))) {
        let w = current_warp(q);
        if (weight.x != 0.0) {
            color += large_color(large_lines(w.warped), weight.x);
        }
        if (weight.y != 0.0) {
            color += secondary_color(secondary_lines(w.secondary), weight.y);
        }
        if (weight.z != 0.0) {
            let region = detail_region(w.detail);
            if (region > 0.0) {
                color += detail_color(detail_lines(w.detail, region), weight.z);
            }
        }
    }
    return color;
}

// The same from the fields sampled at q: the fine layers alone are worked
// out here.
fn current_lines_from_fields(q: vec2f) -> vec3f {
    let field = textureSampleLevel(lines_field, lines_sampler, field_uv(lines_field, q), 0.0);
    let weight = layer_weights(field.w);
    var color = large_color(field.xy, weight.x);
    if (weight.y != 0.0 || weight.z != 0.0) {
        // The border distances run through zero across a border (signed):
        // sampled between texels they keep the line where it is.
        let borders = textureSampleLevel(borders_field, borders_sampler, field_uv(borders_field, q), 0.0);
        if (weight.y != 0.0) {
            color += secondary_color(lines(abs(borders.x), borders.y), weight.y);
        }
        if (weight.z != 0.0 && field.z > 0.0) {
            color += detail_color(detail_shape(abs(borders.z), field.z), weight.z);
        }
    }
    return color;
}

// The fragment's tinted, wind-shaded view of the underwater image at the
// sample position s.
fn seen(s: vec2f, slope: vec2f) -> vec3f {
    var color = textureSampleLevel(underwater, underwater_sampler, s, 0.0).rgb;
    color *= 1.0 - water.wind_more.x * 3.0 * dot(slope, WIND_LIGHT);
    return color * water.color_tint.xyz;
}

// Where a pond point lies in a field: its texels sit on whole pond points.
fn field_uv(field: texture_2d<f32>, p: vec2f) -> vec2f {
    return (p + 0.5) / vec2f(textureDimensions(field, 0));
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let size = globals.resolution;
    let time = water.times.w;
    let uv = in.uv;
    let p = vec2f(uv.x * size.x, (1.0 - uv.y) * size.y);

    var d: vec2f;
    var slope = vec2f(0.0);
    if (water.wind_more.y > 0.5) {
        let motion = textureSampleLevel(motion_field, motion_sampler, field_uv(motion_field, p), 0.0);
        d = add_ripples(motion.xy / size, p);
        slope = motion.zw;
    } else {
        d = add_ripples(wobble(p, time) / size, p);
        let field = textureSampleLevel(disturbance, disturbance_sampler, uv, 0.0).xy;
        d += vec2f(field.x, -field.y) / size;
        if (water.wind_look.x > 0.5) {
            let wind = wind_surface(p, time);
            d += vec2f(wind.x, -wind.y) / size;
            slope = wind.zw;
        }
    }

    // Never the image's very edge.
    let s = clamp(uv + d, vec2f(0.002), vec2f(0.998));
    var color = seen(s, slope);
    if (water.wave_direction_c.w > 0.5) {
        let q = vec2f(s.x * size.x, (1.0 - s.y) * size.y);
        if (water.wind_more.z > 0.5) {
            color += current_lines_from_fields(q);
        } else {
            color += current_lines(q, uv);
        }
    }
    return vec4f(color, 1.0);
}

// --- the fields ---------------------------------------------------------------

struct FieldVaryings {
    @builtin(position) position: vec4f,
};

// One triangle over the whole field.
@vertex
fn field_vs(@builtin(vertex_index) k: u32) -> FieldVaryings {
    let corner = vec2f(f32((k << 1u) & 2u), f32(k & 2u));
    var out: FieldVaryings;
    out.position = vec4f(corner * 2.0 - 1.0, 0.0, 1.0);
    return out;
}

// The pond point of a field texel, and its uv in the scene targets.
fn field_point(position: vec4f) -> vec2f {
    return floor(position.xy);
}

fn scene_uv(p: vec2f) -> vec2f {
    let size = globals.resolution;
    return vec2f(p.x / size.x, 1.0 - p.y / size.y);
}

// The wobble, the koi disturbance and the wind's push in points along the
// image's axes, and the wind's slope.
@fragment
fn motion_fs(in: FieldVaryings) -> @location(0) vec4f {
    let p = field_point(in.position);
    let time = water.times.w;
    var d = wobble(p, time);
    let field = textureSampleLevel(disturbance, disturbance_sampler, scene_uv(p), 0.0).xy;
    d += vec2f(field.x, -field.y);
    var slope = vec2f(0.0);
    if (water.wind_look.x > 0.5) {
        let wind = wind_surface(p, time);
        d += vec2f(wind.x, -wind.y);
        slope = wind.zw;
    }
    return vec4f(d, slope);
}

// The distance of p from the border between its two nearest cells, signed
// by which of the two is nearer, so that it runs through zero across the
// border: the two cells' names order them.
fn signed_border(p: vec2f) -> f32 {
    let border = cellular_border(p);
    let distance = border.second - border.nearest;
    return select(-distance, distance, cell_name(border.nearest_cell) < cell_name(border.second_cell));
}

// At a field's pond point: the secondary layer's signed border distance and
// the noise that widens its lines, and the detail layer's signed border
// distance.
@fragment
fn borders_fs(in: FieldVaryings) -> @location(0) vec4f {
    let q = field_point(in.position);
    let w = current_warp(q);
    return vec4f(signed_border(secondary_cell_point(w.secondary)), secondary_noise(w.secondary),
                 signed_border(detail_cell_point(w.detail)), 0.0);
}

// The large layer's vein and core, the detail layer's region and the cloud
// shade at a field's pond point.
@fragment
fn lines_fs(in: FieldVaryings) -> @location(0) vec4f {
    let q = field_point(in.position);
    let w = current_warp(q);
    var large = vec2f(0.0);
    if (water.large_current_core_color.w != 0.0) {
        large = large_lines(w.warped);
    }
    return vec4f(large, detail_region(w.detail), shade_at(scene_uv(q)));
}

// --- the cell maps -----------------------------------------------------------

// At each texel of a layer's map, the distance from the border between
// its two nearest cells and their names (nearest + 16 × second).
@fragment
fn cells_fs(in: FieldVaryings) -> @location(0) vec4f {
    let texel = floor(in.position.xy);
    for (var layer = 0; layer < 3; layer++) {
        let map = water.maps[2 * layer];
        let place = water.maps[2 * layer + 1];
        let row = texel.y - place.x;
        if (map.z > 0.0 && row >= 0.0 && row < place.z && texel.x < place.y) {
            let border = cellular_border(map.xy + (vec2f(texel.x, row) + 0.5) / map.z);
            let pair = cell_name(border.nearest_cell) + 16.0 * cell_name(border.second_cell);
            return vec4f(border.second - border.nearest, pair, 0.0, 0.0);
        }
    }
    return vec4f(0.0);
}
