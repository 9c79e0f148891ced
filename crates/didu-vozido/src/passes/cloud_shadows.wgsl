// Drifting cloud shade at an eighth of the pond size: 0 in sun, 1 in full
// shade, a domain-warped noise cut at the coverage.

struct Clouds {
    // offset x, y (pond points), size, coverage
    shape: vec4f,
    // softness, time, 0, 0
    misc: vec4f,
};

@group(1) @binding(0) var<uniform> clouds: Clouds;

struct Varyings {
    @builtin(position) position: vec4f,
    @location(0) uv: vec2f,
};

@vertex
fn vs(@location(0) position: vec3f, @location(1) uv: vec2f) -> Varyings {
    var out: Varyings;
    out.position = gl_position(vec4f(position.xy, 0.0, 1.0));
    out.uv = uv;
    return out;
}

fn hash(p: vec2f) -> f32 {
    var q = fract(p * vec2f(123.34, 456.21));
    q = q + dot(q, q + 45.32);
    return fract(q.x * q.y);
}

fn noise(p: vec2f) -> f32 {
    let cell = floor(p);
    let f = fract(p);
    let w = f * f * (3.0 - 2.0 * f);
    let a = hash(cell);
    let b = hash(cell + vec2f(1.0, 0.0));
    let c = hash(cell + vec2f(0.0, 1.0));
    let d = hash(cell + vec2f(1.0, 1.0));
    return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

fn fbm(start: vec2f) -> f32 {
    let m = mat2x2f(vec2f(1.6, 1.2), vec2f(-1.2, 1.6));
    var p = start;
    var sum = 0.0;
    var amplitude = 0.5;
    for (var octave = 0; octave < 4; octave++) {
        sum = sum + noise(p) * amplitude;
        amplitude = amplitude * 0.5;
        p = m * p + vec2f(17.1, 9.3);
    }
    return sum / 0.9375;
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    // Pond points, y up: the frame the water and the grade use for uv × resolution.
    let pixel = in.uv * globals.resolution;
    let p = (pixel - clouds.shape.xy) / max(clouds.shape.z, 1.0);
    let time = clouds.misc.y;
    let morph = vec2f(time * 0.006, -time * 0.004);
    let warp = vec2f(fbm(p * 1.4 + morph + vec2f(3.1, 7.7)), fbm(p * 1.4 - morph + vec2f(11.3, 1.9)));
    let n = fbm(p + (warp - 0.5) * 0.7 + morph * 0.5);
    let threshold = 1.0 - clouds.shape.w;
    let shade = smoothstep(threshold - clouds.misc.x, threshold + clouds.misc.x, n);
    return vec4f(shade, 0.0, 0.0, 1.0);
}
