// The koi disturbance field: at the head of each deep koi a quad of wavy
// displacement that fades toward its rim. The quads add up in the field,
// which the water shader adds to its sampling displacement.

struct Disturbance {
    resolution: vec2f,
    time: f32,
    strength: f32,
    wave_frequency: f32,
    wave_speed: f32,
    pad: vec2f,
};

@group(1) @binding(0) var<uniform> disturbance: Disturbance;

struct Varyings {
    @builtin(position) position: vec4f,
    // The quad's own frame: x along the koi, y across it, each -1..1.
    @location(0) local: vec2f,
    @location(1) forward: vec2f,
    // The koi's weight in the depth band, its random value.
    @location(2) depth: vec2f,
};

@vertex
fn vs(
    @location(0) position: vec3f,
    @location(1) center: vec2f,
    @location(2) direction: vec2f,
    @location(3) size: vec2f,
    @location(4) depth: vec2f,
) -> Varyings {
    let normal = vec2f(-direction.y, direction.x);
    let point = center + direction * position.x * size.x + normal * position.y * size.y;
    let clip = vec4f(point.x / disturbance.resolution.x * 2.0 - 1.0, 1.0 - point.y / disturbance.resolution.y * 2.0,
                     0.0, 1.0);
    var out: Varyings;
    out.position = gl_position(clip);
    out.local = position.xy;
    out.forward = direction;
    out.depth = depth;
    return out;
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let r2 = dot(in.local, in.local);
    let mask = exp(-r2 * 2.35) * (1.0 - smoothstep(0.82, 1.06, r2));
    let phase = in.depth.y + disturbance.time * disturbance.wave_speed;
    let wave_a = sin((in.local.x * 0.82 + in.local.y * 0.31) * disturbance.wave_frequency + phase);
    let wave_b = cos((in.local.y * 0.91 - in.local.x * 0.24) * (disturbance.wave_frequency * 0.73) - phase * 1.17);
    let normal = vec2f(-in.forward.y, in.forward.x);
    let displacement = (normal * wave_a + in.forward * wave_b * 0.62) * mask * in.depth.x * disturbance.strength;
    return vec4f(displacement, 0.0, 1.0);
}
