// The painted scene: the bed under the water, the shade laid over it, what
// floats or stands above it, and the autumn floating leaves with their
// shadows, pushed about by passing ripples.

struct Canopy {
    size: vec4f,    // pond width, height, absorption, leaf sway
    shallow: vec4f, // shallow bed colour
    deep: vec4f,    // deep bed colour
    sheet: vec4f,   // leaf sheet size in pond pixels, leaf cell size, ripple count
    tuning: vec4f,  // ripple response: strength, band width, falloff distance, max push
    extra: vec4f,   // deep-water threshold, leaf shadow offset, light-dependent shade switch
    ripples: array<vec4f, 32>,        // centre x, y, age, kind index
    ripple_strength: array<vec4f, 8>, // four strengths to a vector
    type_physics: array<vec4f, 5>,    // per kind: lifetime, start radius, expansion speed
};

@group(1) @binding(0) var<uniform> canopy: Canopy;
@group(2) @binding(0) var image: texture_2d<f32>;
@group(2) @binding(1) var image_sampler: sampler;

const MAX_RIPPLES: i32 = 32;

struct QuadOut {
    @builtin(position) position: vec4f,
    @location(0) uv: vec2f,
};

// Row 0 of an image is the top of the pond: the image covers the pond exactly.
@vertex
fn vs(@location(0) corner: vec3f) -> QuadOut {
    var out: QuadOut;
    out.uv = corner.xy;
    out.position = gl_position(globals.projection * vec4f(corner.xy * canopy.size.xy, 0.0, 1.0));
    return out;
}

// The bed seen through the water: alpha is the depth, which absorbs the bed
// toward the water's own colour.
@fragment
fn bed_fs(in: QuadOut) -> @location(0) vec4f {
    let texel = textureSampleLevel(image, image_sampler, in.uv, 0.0);
    let depth = texel.a;
    let through = exp(-depth * canopy.size.z);
    var deep_mix = smoothstep(0.2, 0.95, depth);
    if (canopy.extra.x > 0.0) {
        deep_mix = smoothstep(0.3, canopy.extra.x, depth);
    }
    let water = mix(canopy.shallow.rgb, canopy.deep.rgb, deep_mix);
    let bed = texel.rgb * globals.surface_light.rgb;
    return vec4f(bed * through + water * (1.0 - through), 1.0);
}

// Multiplied over the water. The sky pool's shadows are sharp by day and
// faint at dusk and night.
@fragment
fn shade_fs(in: QuadOut) -> @location(0) vec4f {
    let shade = textureSampleLevel(image, image_sampler, in.uv, 0.0).rgb;
    if (canopy.extra.w > 0.0) {
        let light = dot(globals.surface_light.rgb, vec3f(0.3, 0.5, 0.2));
        return vec4f(mix(vec3f(1.0), shade, pow(clamp(light, 0.0, 1.0), 1.5)), 1.0);
    }
    return vec4f(shade, 1.0);
}

@fragment
fn canopy_fs(in: QuadOut) -> @location(0) vec4f {
    let texel = textureSampleLevel(image, image_sampler, in.uv, 0.0);
    if (texel.a < 0.01) {
        discard;
    }
    return vec4f(texel.rgb * globals.surface_light.rgb, texel.a);
}

// --- the floating leaves ---------------------------------------------------------

// Where a corner of a leaf's cell lies on the pond: the ripples passing by
// push a leaf that may move away from each ring and back; it never turns.
fn leaf_world(corner: vec2f, origin: vec2f, moves: f32) -> vec2f {
    let cell = canopy.sheet.z;
    let centre = origin + vec2f(cell * 0.5);
    let local = corner * cell - vec2f(cell * 0.5);
    let band = max(canopy.tuning.y * 1.4, 0.001);
    let falloff = max(canopy.tuning.z, 0.001);
    let count = min(i32(canopy.sheet.w), MAX_RIPPLES);
    var push = vec2f(0.0);
    for (var i = 0; i < count; i++) {
        let ripple = canopy.ripples[i];
        let physics = canopy.type_physics[min(i32(ripple.w + 0.5), 4)];
        let delta = centre - ripple.xy;
        let d = length(delta);
        var direction = vec2f(0.0);
        if (d > 0.001) {
            direction = delta / d;
        }
        let x = d - (physics.y + physics.z * ripple.z);
        let envelope = exp(-(x * x) / (band * band));
        let remaining = clamp(1.0 - ripple.z / max(physics.x, 0.0001), 0.0, 1.0);
        let strength = canopy.ripple_strength[i / 4][i % 4];
        let amplitude = canopy.tuning.x * strength * remaining * remaining / (1.0 + d / falloff);
        push += direction * amplitude * envelope;
    }
    push *= canopy.size.w * moves;
    let reach = length(push);
    if (reach > canopy.tuning.w) {
        push *= canopy.tuning.w / reach;
    }
    return centre + local + push;
}

struct LeafOut {
    @builtin(position) position: vec4f,
    @location(0) uv: vec2f,
};

fn leaf_out(corner: vec2f, cell: vec2f, world: vec2f) -> LeafOut {
    var out: LeafOut;
    out.uv = (cell + corner * canopy.sheet.z) / canopy.sheet.xy;
    out.position = gl_position(globals.projection * vec4f(world, 0.0, 1.0));
    return out;
}

// A corner of the drawn part of a leaf's cell, as a fraction of the cell.
fn leaf_corner(corner: vec3f, bounds: vec4f) -> vec2f {
    return mix(bounds.xy, bounds.zw, corner.xy) / canopy.sheet.z;
}

@vertex
fn leaf_vs(@location(0) corner: vec3f, @location(1) origin: vec2f, @location(2) cell: vec2f,
           @location(3) moves: f32, @location(4) bounds: vec4f) -> LeafOut {
    let c = leaf_corner(corner, bounds);
    return leaf_out(c, cell, leaf_world(c, origin, moves));
}

@vertex
fn leaf_shadow_vs(@location(0) corner: vec3f, @location(1) origin: vec2f, @location(2) cell: vec2f,
                  @location(3) moves: f32, @location(4) bounds: vec4f) -> LeafOut {
    let c = leaf_corner(corner, bounds);
    let world = leaf_world(c, origin, moves) + canopy.extra.yz;
    return leaf_out(c, cell, world);
}

fn premultiplied(texel: vec4f) -> vec4f {
    return vec4f(texel.rgb * texel.a, texel.a);
}

// Bilinear over premultiplied texels: a leaf at rest on whole pixels reads
// exactly as painted, a drifting one glides by fractions of a pixel without
// picking up the transparent black around it.
fn sheet_smooth(uv: vec2f) -> vec4f {
    let size = vec2i(textureDimensions(image, 0));
    let p = uv * vec2f(size) - 0.5;
    let base = vec2i(floor(p));
    let f = p - floor(p);
    let last = size - vec2i(1);
    let c00 = premultiplied(textureLoad(image, clamp(base, vec2i(0), last), 0));
    let c10 = premultiplied(textureLoad(image, clamp(base + vec2i(1, 0), vec2i(0), last), 0));
    let c01 = premultiplied(textureLoad(image, clamp(base + vec2i(0, 1), vec2i(0), last), 0));
    let c11 = premultiplied(textureLoad(image, clamp(base + vec2i(1, 1), vec2i(0), last), 0));
    return mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
}

@fragment
fn leaf_fs(in: LeafOut) -> @location(0) vec4f {
    let c = sheet_smooth(in.uv);
    if (c.a < 0.01) {
        discard;
    }
    return vec4f(c.rgb / c.a * globals.surface_light.rgb, c.a);
}

// Only the leaf itself casts the shadow, not its painted contact shadow.
@fragment
fn leaf_shadow_fs(in: LeafOut) -> @location(0) vec4f {
    let falls = smoothstep(0.35, 0.9, sheet_smooth(in.uv).a);
    if (falls < 0.01) {
        discard;
    }
    return vec4f(mix(vec3f(1.0), vec3f(0.52, 0.6, 0.6), 0.45 * falls), 1.0);
}
