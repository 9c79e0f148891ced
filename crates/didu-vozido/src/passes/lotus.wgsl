// Lotus pads and flowers: the bake of their material codes and shadow counts,
// and the two full-pond quads that show them.

struct Quad {
    model_view: mat4x4f,
    color_opacity: vec4f, // the shadow's linear colour and opacity
};

@group(1) @binding(0) var<uniform> quad: Quad;
@group(2) @binding(0) var data_texture: texture_2d<f32>;
@group(2) @binding(1) var data_sampler: sampler;
@group(3) @binding(0) var palette: texture_2d<f32>;
@group(3) @binding(1) var palette_sampler: sampler;

const SLOT_LEAF_RAMP: i32 = 5;

// --- the bake -------------------------------------------------------------------

struct BakeOut {
    @builtin(position) position: vec4f,
    @location(0) material: vec4f,
};

@vertex
fn bake_vs(@location(0) position: vec3f, @location(1) material: vec4f) -> BakeOut {
    var out: BakeOut;
    out.position = gl_position(globals.projection * vec4f(position, 1.0));
    out.material = material;
    return out;
}

@fragment
fn bake_fs(in: BakeOut) -> @location(0) vec4f {
    return in.material;
}

@vertex
fn shadow_bake_vs(@location(0) position: vec3f) -> @builtin(position) vec4f {
    return gl_position(globals.projection * vec4f(position, 1.0));
}

// Added up: each shadow triangle over a pixel counts one in red.
@fragment
fn shadow_bake_fs() -> @location(0) vec4f {
    return vec4f(1.0 / 255.0, 0.0, 0.0, 0.0);
}

// --- the quads ------------------------------------------------------------------

struct QuadOut {
    @builtin(position) position: vec4f,
    @location(0) uv: vec2f,
};

@vertex
fn quad_vs(@location(0) corner: vec3f) -> QuadOut {
    var out: QuadOut;
    // The bake's row 0 is the pond's bottom.
    out.uv = vec2f(corner.x, 1.0 - corner.y);
    out.position = gl_position(globals.projection * quad.model_view * vec4f(corner, 1.0));
    return out;
}

@fragment
fn surface_fs(in: QuadOut) -> @location(0) vec4f {
    let data = textureSampleLevel(data_texture, data_sampler, in.uv, 0.0);
    let row = i32(data.a * 255.0 + 0.5) - 1;
    if (row < 0) {
        discard;
    }
    let slot = i32(data.r * 255.0 + 0.5);
    var color: vec4f;
    if (slot == SLOT_LEAF_RAMP) {
        let radial = data.b;
        var tone = 0.0;
        if (radial > 0.0001) {
            tone = clamp(data.g / radial, 0.0, 1.0);
        }
        let shade = textureLoad(palette, vec2i(0, row), 0);
        let base = textureLoad(palette, vec2i(1, row), 0);
        let light = textureLoad(palette, vec2i(2, row), 0);
        let centre = textureLoad(palette, vec2i(4, row), 0);
        var ramp: vec4f;
        if (tone < 0.5) {
            ramp = mix(shade, base, 2.0 * tone);
        } else {
            ramp = mix(base, light, 2.0 * (tone - 0.5));
        }
        color = mix(centre, ramp, radial);
    } else {
        color = textureLoad(palette, vec2i(slot, row), 0);
    }
    return vec4f(color.rgb * globals.surface_light.rgb, 1.0);
}

// As if each covering shadow were blended on its own at the shadow opacity.
@fragment
fn shadow_fs(in: QuadOut) -> @location(0) vec4f {
    let count = f32(i32(textureSampleLevel(data_texture, data_sampler, in.uv, 0.0).r * 255.0 + 0.5));
    if (count < 0.5) {
        discard;
    }
    let opacity = quad.color_opacity.w;
    let alpha = 1.0 - exp2(count * log2(max(1.0 - opacity, 0.000001)));
    return vec4f(quad.color_opacity.rgb, alpha);
}
