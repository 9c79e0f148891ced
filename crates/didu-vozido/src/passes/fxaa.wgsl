// Fast approximate anti-aliasing of the finished frame, the fast variant:
// four diagonal neighbours find the edge's direction, two or four samples
// along it blend the edge.

@group(1) @binding(0) var frame: texture_2d<f32>;
@group(1) @binding(1) var frame_sampler: sampler;

const LUMA = vec3f(0.299, 0.587, 0.114);
// Darker edges are left alone, to keep the noise in the shadows.
const REDUCE_MIN = 1.0 / 128.0;
const REDUCE_MUL = 1.0 / 8.0;
const SPAN_MAX = 8.0;

@vertex
fn fxaa_vs(@builtin(vertex_index) k: u32) -> @builtin(position) vec4f {
    let corner = vec2f(f32((k << 1u) & 2u), f32(k & 2u));
    return vec4f(corner * 2.0 - 1.0, 0.0, 1.0);
}

fn at(uv: vec2f) -> vec4f {
    return textureSampleLevel(frame, frame_sampler, uv, 0.0);
}

fn luma(color: vec3f) -> f32 {
    return dot(color, LUMA);
}

@fragment
fn fxaa_fs(@builtin(position) position: vec4f) -> @location(0) vec4f {
    let texel = 1.0 / vec2f(textureDimensions(frame, 0));
    let uv = position.xy * texel;
    let centre = at(uv);
    let nw = luma(at(uv + vec2f(-1.0, -1.0) * texel).rgb);
    let ne = luma(at(uv + vec2f(1.0, -1.0) * texel).rgb);
    let sw = luma(at(uv + vec2f(-1.0, 1.0) * texel).rgb);
    let se = luma(at(uv + vec2f(1.0, 1.0) * texel).rgb);
    let m = luma(centre.rgb);
    let luma_min = min(m, min(min(nw, ne), min(sw, se)));
    let luma_max = max(m, max(max(nw, ne), max(sw, se)));

    var dir = vec2f(-((nw + ne) - (sw + se)), (nw + sw) - (ne + se));
    let reduce = max((nw + ne + sw + se) * 0.25 * REDUCE_MUL, REDUCE_MIN);
    dir = clamp(dir / (min(abs(dir.x), abs(dir.y)) + reduce), vec2f(-SPAN_MAX), vec2f(SPAN_MAX)) * texel;

    let near = 0.5 * (at(uv + dir * (1.0 / 3.0 - 0.5)).rgb + at(uv + dir * (2.0 / 3.0 - 0.5)).rgb);
    let far = near * 0.5 + 0.25 * (at(uv - dir * 0.5).rgb + at(uv + dir * 0.5).rgb);
    let luma_far = luma(far);
    if (luma_far < luma_min || luma_far > luma_max) {
        return vec4f(near, centre.a);
    }
    return vec4f(far, centre.a);
}
