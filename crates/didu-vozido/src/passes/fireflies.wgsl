// Fireflies over the graded frame, added onto it. Each instance is one
// firefly; its place, path and flashes are hashed from the seed of its
// current life, so the CPU keeps nothing between frames.

const MAX_FIREFLIES: u32 = 40u;

struct Fireflies {
    // rgb: the glow colour; w: the halo's radius in pixels
    glow: vec4f,
    // seed, seconds into the life, the life's length, 0
    flies: array<vec4f, MAX_FIREFLIES>,
};

@group(1) @binding(0) var<uniform> fireflies: Fireflies;

struct Varyings {
    @builtin(position) position: vec4f,
    // From the firefly's centre, in pixels.
    @location(0) offset: vec2f,
    @location(1) brightness: f32,
};

fn hash(value: u32) -> u32 {
    var x = value;
    x ^= x >> 16u;
    x *= 0x7FEB352Du;
    x ^= x >> 15u;
    x *= 0x846CA68Bu;
    x ^= x >> 16u;
    return x;
}

fn random(seed: u32, key: u32) -> f32 {
    return f32(hash(seed ^ (key * 0x9E3779B9u)) >> 8u) / 16777216.0;
}

// Near a corner, a little way in along one wall.
fn start_point(seed: u32, resolution: vec2f) -> vec2f {
    let corner = vec2f(select(0.0, 1.0, random(seed, 1u) < 0.5), select(0.0, 1.0, random(seed, 2u) < 0.5));
    let along = 0.03 + 0.22 * pow(random(seed, 3u), 1.4) + select(0.0, 0.18, random(seed, 4u) < 0.25);
    let inward = 0.03 + 0.18 * pow(random(seed, 5u), 1.6);
    var reach = vec2f(along, inward);
    if (random(seed, 6u) < 0.5) {
        reach = vec2f(inward, along);
    }
    return mix(reach, 1.0 - reach, corner) * resolution;
}

// A slow drift toward the middle and three swaying loops.
fn path(seed: u32, t: f32, start: vec2f, resolution: vec2f) -> vec2f {
    let inward = resolution * 0.5 - start;
    let heading = atan2(inward.y, inward.x) + (random(seed, 7u) - 0.5) * 2.4;
    let drift = vec2f(cos(heading), sin(heading)) * (1.5 + 3.5 * random(seed, 8u)) * t;
    var sway = vec2f(0.0);
    for (var k = 0u; k < 3u; k++) {
        let key = 10u + 4u * k;
        let rate = 0.25 + 0.9 * random(seed, key);
        let size = (14.0 - 4.0 * f32(k)) * (0.5 + random(seed, key + 1u));
        let phase = random(seed, key + 2u) * 6.2832;
        let tilt = random(seed, key + 3u) * 6.2832;
        sway += vec2f(sin(t * rate + phase + tilt), cos(t * rate * 0.83 + phase)) * size;
    }
    return drift + sway;
}

// Fades in over 1.2 s, is gone from 80 % of the life on, and pulses between.
fn flash(seed: u32, t: f32, life: f32) -> f32 {
    let shown = 0.8 * life;
    let envelope = smoothstep(0.0, 1.2, t) * (1.0 - smoothstep(shown - 1.5, shown, t));
    let period = 2.2 + 2.6 * random(seed, 30u);
    let phase = fract(t / period + random(seed, 31u)) * period;
    let away = (phase - 0.3) / 0.16;
    let pulse = exp(-away * away);
    return envelope * (0.3 + 0.7 * pulse);
}

const CORNERS = array<vec2f, 6>(vec2f(-1.0, -1.0), vec2f(1.0, -1.0), vec2f(1.0, 1.0), vec2f(-1.0, -1.0),
                                vec2f(1.0, 1.0), vec2f(-1.0, 1.0));

// The firefly's quad corner in clip space, y up, and what the fragment needs.
fn place(vertex: u32, instance: u32) -> Varyings {
    let resolution = globals.resolution;
    let fly = fireflies.flies[instance];
    let seed = u32(fly.x);
    let t = fly.y;
    let start = start_point(seed, resolution);
    let point = clamp(start + path(seed, t, start, resolution), vec2f(1.0), resolution - 1.0);
    // The core is one whole pixel.
    let centre = floor(point) + 0.5;
    let reach = fireflies.glow.w * 2.0 + 1.0;
    let offset = CORNERS[vertex] * reach;
    let pixel = centre + offset;
    var out: Varyings;
    out.position = vec4f(pixel.x / resolution.x * 2.0 - 1.0, 1.0 - pixel.y / resolution.y * 2.0, 0.0, 1.0);
    out.offset = offset;
    out.brightness = flash(seed, t, fly.z);
    return out;
}

// Into an offscreen target: row 0 is the pond's bottom.
@vertex
fn vs(@builtin(vertex_index) vertex: u32, @builtin(instance_index) instance: u32) -> Varyings {
    var out = place(vertex, instance);
    out.position = gl_position(out.position);
    return out;
}

// Into a presentable surface: row 0 is the pond's top.
@vertex
fn vs_top(@builtin(vertex_index) vertex: u32, @builtin(instance_index) instance: u32) -> Varyings {
    var out = place(vertex, instance);
    out.position.z = 0.5;
    return out;
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let core = 1.0 - smoothstep(0.5, 0.9, max(abs(in.offset.x), abs(in.offset.y)));
    let spread = length(in.offset) / max(fireflies.glow.w, 0.5);
    let halo = exp(-spread * spread * 2.5) * 0.45;
    return vec4f(fireflies.glow.rgb * (core + halo) * in.brightness, 0.0);
}
