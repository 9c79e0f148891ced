// The koi's shadows on the pond bed: each vertex carries its strength in the
// red channel (a fin's is fainter than the body's); the block gives the
// shadow colour and an overall opacity.

struct KoiShadow {
    color: vec4f, // rgb: the shadow colour, a: its opacity
};

@group(1) @binding(0) var<uniform> shadow: KoiShadow;

struct VertexOut {
    @builtin(position) clip: vec4f,
    @location(0) strength: f32,
};

@vertex
fn vs(@location(0) position: vec3f, @location(1) color: vec3f) -> VertexOut {
    return VertexOut(gl_position(globals.projection * vec4f(position, 1.0)), color.r);
}

@fragment
fn fs(in: VertexOut) -> @location(0) vec4f {
    return vec4f(shadow.color.rgb, shadow.color.a * in.strength);
}
