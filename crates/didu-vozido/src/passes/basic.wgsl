// The basic material: flat or vertex-coloured geometry in pond points.

struct Basic {
    color: vec4f, // rgb: the material's colour, a: its opacity
};

@group(1) @binding(0) var<uniform> basic: Basic;

struct VertexOut {
    @builtin(position) clip: vec4f,
    @location(0) color: vec3f,
    @location(1) alpha: f32,
};

fn place(position: vec3f) -> vec4f {
    return gl_position(globals.projection * vec4f(position, 1.0));
}

@vertex
fn vs_color(@location(0) position: vec3f, @location(1) color: vec3f) -> VertexOut {
    return VertexOut(place(position), color, 1.0);
}

@vertex
fn vs_plain(@location(0) position: vec3f) -> VertexOut {
    return VertexOut(place(position), vec3f(1.0), 1.0);
}

@vertex
fn vs_color4(@location(0) position: vec3f, @location(1) color: vec4f) -> VertexOut {
    return VertexOut(place(position), color.rgb, color.a);
}

@fragment
fn fs(in: VertexOut) -> @location(0) vec4f {
    return vec4f(basic.color.rgb * in.color, basic.color.a * in.alpha);
}

// Things lit as part of the water surface.
@fragment
fn fs_surface(in: VertexOut) -> @location(0) vec4f {
    return vec4f(basic.color.rgb * in.color * globals.surface_light.rgb, basic.color.a * in.alpha);
}

// Koi and tiny fish.
@fragment
fn fs_koi(in: VertexOut) -> @location(0) vec4f {
    return vec4f(basic.color.rgb * in.color * globals.koi_light.rgb, basic.color.a * in.alpha);
}
