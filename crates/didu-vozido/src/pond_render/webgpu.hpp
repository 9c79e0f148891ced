/*
 * Lets the renderer call a prebuilt WebGPU library through hand-written C declarations, where a
 * wrong member order or size makes the library read the wrong bytes. An instance yields an
 * adapter, the adapter a device, and the device a queue and the GPU objects. A frame is recorded
 * through a command encoder and its render passes, finished into a command buffer, submitted to
 * the queue and presented on the surface. Descriptors are passed by pointer and extended through a
 * chain of tagged structs, while asynchronous results arrive in callbacks carrying two user
 * pointers. Handles are reference-counted pointers to incomplete types, given back with the
 * matching release function.
 */
#pragma once
// Our own declarations of the WebGPU C API (webgpu.h) as the renderer and the
// engine host's outputs (surfaces, error scopes) use it.
//
// The library we link (libwebgpu_wrapper.so, a Dawn build of mid-2025) ships no
// header, and its API revision predates the public header of today in several
// layouts (limits, bind group layout entries, the instance descriptor, the
// pipeline layout). Only what the project needs is declared, with the layout of
// that exact binary. Every struct size and the offsets that differ from the
// public header are pinned by the static_asserts at the end; the run-time side
// (how many bytes the library writes into WGPULimits) is pinned by a test.
//
// Conventions of this revision: WGPUStringView is {data, length} with length
// SIZE_MAX meaning NUL-terminated; WGPUBool is 32-bit; flag types are 64-bit;
// enums are 32-bit; callback-info structs are passed by value and need a
// non-zero mode.
//
// Every struct member has a default, so that structs are filled with designated
// initialisers naming only what matters: zero (what `{}` gives) everywhere, but
// "undefined" (all ones) in WGPULimits, where zero would be a limit.

#include <cstddef>
#include <cstdint>

using WGPUBool = std::uint32_t;
using WGPUFlags = std::uint64_t;

// Text as a pointer and a byte count. Messages from the library must be read by their length,
// because a view with an explicit length need not end in NUL.
struct WGPUStringView {
    const char* data = {};
    std::size_t length = {};
};
// Passing this as the length makes the library count up to the terminator, so the data must then
// really be NUL-terminated.
inline constexpr std::size_t WGPU_STRLEN = SIZE_MAX;

using WGPUAdapter = struct WGPUAdapterImpl*;
using WGPUBindGroup = struct WGPUBindGroupImpl*;
using WGPUBindGroupLayout = struct WGPUBindGroupLayoutImpl*;
using WGPUBuffer = struct WGPUBufferImpl*;
using WGPUCommandBuffer = struct WGPUCommandBufferImpl*;
using WGPUCommandEncoder = struct WGPUCommandEncoderImpl*;
using WGPUDevice = struct WGPUDeviceImpl*;
using WGPUInstance = struct WGPUInstanceImpl*;
using WGPUPipelineLayout = struct WGPUPipelineLayoutImpl*;
using WGPUQuerySet = struct WGPUQuerySetImpl*;
using WGPUQueue = struct WGPUQueueImpl*;
using WGPURenderPassEncoder = struct WGPURenderPassEncoderImpl*;
using WGPURenderPipeline = struct WGPURenderPipelineImpl*;
using WGPUSampler = struct WGPUSamplerImpl*;
using WGPUShaderModule = struct WGPUShaderModuleImpl*;
using WGPUSurface = struct WGPUSurfaceImpl*;
using WGPUTexture = struct WGPUTextureImpl*;
using WGPUTextureView = struct WGPUTextureViewImpl*;

// --- enumerations (32-bit) --------------------------------------------------

enum WGPUAdapterType : std::uint32_t {
    // Zero is not a declared type here, so a zeroed WGPUAdapterInfo names no type until
    // wgpuAdapterGetInfo has filled it.
    WGPUAdapterType_DiscreteGPU = 1,
    WGPUAdapterType_IntegratedGPU = 2,
    WGPUAdapterType_CPU = 3,
    WGPUAdapterType_Unknown = 4,
};
enum WGPUAddressMode : std::uint32_t {
    // Decides what a coordinate outside 0 to 1 reads: at 1.25, clamping reads the edge texel,
    // repeating reads at 0.25 and mirroring at 0.75. Undefined takes the WebGPU default, which is
    // clamping.
    WGPUAddressMode_Undefined = 0,
    WGPUAddressMode_ClampToEdge = 1,
    WGPUAddressMode_Repeat = 2,
    WGPUAddressMode_MirrorRepeat = 3,
};
enum WGPUBackendType : std::uint32_t {
    // As the zero value in WGPURequestAdapterOptions, this leaves the choice of backend to the
    // library.
    WGPUBackendType_Undefined = 0,
    WGPUBackendType_Null = 1,
    WGPUBackendType_WebGPU = 2,
    WGPUBackendType_D3D11 = 3,
    WGPUBackendType_D3D12 = 4,
    WGPUBackendType_Metal = 5,
    WGPUBackendType_Vulkan = 6,
    WGPUBackendType_OpenGL = 7,
    WGPUBackendType_OpenGLES = 8,
};
enum WGPUBlendFactor : std::uint32_t {
    // Factors scale the two inputs before the blend operation joins them. For premultiplied colour
    // the pair is One and OneMinusSrcAlpha: source 0.3 with alpha 0.5 over 0.8 gives 0.3 + 0.8 ×
    // 0.5 = 0.7. Using SrcAlpha there would apply the alpha twice.
    WGPUBlendFactor_Undefined = 0,
    WGPUBlendFactor_Zero = 1,
    WGPUBlendFactor_One = 2,
    WGPUBlendFactor_Src = 3,
    WGPUBlendFactor_OneMinusSrc = 4,
    WGPUBlendFactor_SrcAlpha = 5,
    WGPUBlendFactor_OneMinusSrcAlpha = 6,
    WGPUBlendFactor_Dst = 7,
    WGPUBlendFactor_OneMinusDst = 8,
    WGPUBlendFactor_DstAlpha = 9,
    WGPUBlendFactor_OneMinusDstAlpha = 10,
};
enum WGPUBlendOperation : std::uint32_t {
    // Min and Max compare the raw source and destination values, and WebGPU requires both factors
    // to be One with them.
    WGPUBlendOperation_Undefined = 0,
    WGPUBlendOperation_Add = 1,
    WGPUBlendOperation_Subtract = 2,
    WGPUBlendOperation_ReverseSubtract = 3,
    WGPUBlendOperation_Min = 4,
    WGPUBlendOperation_Max = 5,
};
enum WGPUBufferBindingType : std::uint32_t {
    // Zero means that the entry is not a buffer at all, whereas Undefined means a buffer of the
    // default type. The distinction lets a layout entry leave its other binding kinds at `{}`.
    WGPUBufferBindingType_BindingNotUsed = 0,
    WGPUBufferBindingType_Undefined = 1,
    WGPUBufferBindingType_Uniform = 2,
    WGPUBufferBindingType_Storage = 3,
    WGPUBufferBindingType_ReadOnlyStorage = 4,
};
enum WGPUCallbackMode : std::uint32_t {
    // Says where a callback may run: inside wgpuInstanceWaitAny, also inside
    // wgpuInstanceProcessEvents, or at other moments too. With AllowSpontaneous the callback can
    // arrive on another thread, so what its user pointers lead to must cope with that.
    WGPUCallbackMode_WaitAnyOnly = 1,
    WGPUCallbackMode_AllowProcessEvents = 2,
    WGPUCallbackMode_AllowSpontaneous = 3,
};
enum WGPUCompareFunction : std::uint32_t {
    // Zero is the one value needed for samplers that do not compare; a comparison sampler would
    // need further values declared from the same library revision.
    WGPUCompareFunction_Undefined = 0,
};
enum WGPUCompositeAlphaMode : std::uint32_t {
    WGPUCompositeAlphaMode_Auto = 0,
    WGPUCompositeAlphaMode_Opaque = 1,
    WGPUCompositeAlphaMode_Premultiplied = 2,
    WGPUCompositeAlphaMode_Unpremultiplied = 3,
    WGPUCompositeAlphaMode_Inherit = 4,
};
enum WGPUCullMode : std::uint32_t {
    WGPUCullMode_Undefined = 0,
    WGPUCullMode_None = 1,
    WGPUCullMode_Front = 2,
    WGPUCullMode_Back = 3,
};
enum WGPUDeviceLostReason : std::uint32_t {
    // A lost-device callback has to look at the reason: Destroyed follows a deliberate
    // wgpuDeviceDestroy and is no failure of the driver.
    WGPUDeviceLostReason_Unknown = 1,
    WGPUDeviceLostReason_Destroyed = 2,
    WGPUDeviceLostReason_CallbackCancelled = 3,
    WGPUDeviceLostReason_FailedCreation = 4,
};
enum WGPUErrorFilter : std::uint32_t {
    // An error scope catches errors of its own kind. Others pass to an enclosing scope with a
    // matching filter, or else to the uncaptured-error callback.
    WGPUErrorFilter_Validation = 1,
    WGPUErrorFilter_OutOfMemory = 2,
    WGPUErrorFilter_Internal = 3,
};
enum WGPUErrorType : std::uint32_t {
    // NoError is what a popped scope reports when nothing went wrong inside it. Whether the pop
    // itself worked is a separate question, answered by WGPUPopErrorScopeStatus.
    WGPUErrorType_NoError = 1,
    WGPUErrorType_Validation = 2,
    WGPUErrorType_OutOfMemory = 3,
    WGPUErrorType_Internal = 4,
    WGPUErrorType_Unknown = 5,
};
enum WGPUFeatureLevel : std::uint32_t {
    WGPUFeatureLevel_Undefined = 0,
    WGPUFeatureLevel_Compatibility = 1,
    WGPUFeatureLevel_Core = 2,
};
// Without enumerators the fixed underlying type still makes this a complete 4-byte type, so the
// feature array in WGPUDeviceDescriptor has the right element size.
enum WGPUFeatureName : std::uint32_t {};
enum WGPUFilterMode : std::uint32_t {
    WGPUFilterMode_Undefined = 0,
    WGPUFilterMode_Nearest = 1,
    WGPUFilterMode_Linear = 2,
};
enum WGPUFrontFace : std::uint32_t {
    WGPUFrontFace_Undefined = 0,
    WGPUFrontFace_CCW = 1,
    WGPUFrontFace_CW = 2,
};
enum WGPUIndexFormat : std::uint32_t {
    // Gives the bytes per index, 2 or 4, which must match the data in the index buffer.
    // Sixteen-bit indices reach vertices up to 65535 before the base vertex is added.
    WGPUIndexFormat_Undefined = 0,
    WGPUIndexFormat_Uint16 = 1,
    WGPUIndexFormat_Uint32 = 2,
};
enum WGPULoadOp : std::uint32_t {
    // Load keeps what the target already holds, as a pass drawing over an earlier one needs. Clear
    // fills it with the attachment's clear value first. Undefined is not a usable choice for a
    // colour attachment.
    WGPULoadOp_Undefined = 0,
    WGPULoadOp_Load = 1,
    WGPULoadOp_Clear = 2,
};
enum WGPUMapAsyncStatus : std::uint32_t {
    // The mapped range may be fetched on Success alone. Aborted is what a pending map gets when
    // the buffer is unmapped or destroyed before the map completes.
    WGPUMapAsyncStatus_Success = 1,
    WGPUMapAsyncStatus_CallbackCancelled = 2,
    WGPUMapAsyncStatus_Error = 3,
    WGPUMapAsyncStatus_Aborted = 4,
};
enum WGPUMipmapFilterMode : std::uint32_t {
    WGPUMipmapFilterMode_Undefined = 0,
    WGPUMipmapFilterMode_Nearest = 1,
    WGPUMipmapFilterMode_Linear = 2,
};
enum WGPUPopErrorScopeStatus : std::uint32_t {
    WGPUPopErrorScopeStatus_Success = 1,
    WGPUPopErrorScopeStatus_CallbackCancelled = 2,
    WGPUPopErrorScopeStatus_Error = 3,
};
enum WGPUPowerPreference : std::uint32_t {
    WGPUPowerPreference_Undefined = 0,
    WGPUPowerPreference_LowPower = 1,
    WGPUPowerPreference_HighPerformance = 2,
};
enum WGPUPresentMode : std::uint32_t {
    // Fifo waits for the display and is the mode that can be relied on. The others have to be
    // looked up in the surface capabilities before they are configured.
    WGPUPresentMode_Undefined = 0,
    WGPUPresentMode_Fifo = 1,
    WGPUPresentMode_FifoRelaxed = 2,
    WGPUPresentMode_Immediate = 3,
    WGPUPresentMode_Mailbox = 4,
};
enum WGPUPrimitiveTopology : std::uint32_t {
    // A list takes three vertices for each triangle, so 18 vertices make 6 triangles. A strip
    // shares edges, so n vertices make n − 2.
    WGPUPrimitiveTopology_Undefined = 0,
    WGPUPrimitiveTopology_PointList = 1,
    WGPUPrimitiveTopology_LineList = 2,
    WGPUPrimitiveTopology_LineStrip = 3,
    WGPUPrimitiveTopology_TriangleList = 4,
    WGPUPrimitiveTopology_TriangleStrip = 5,
};
enum WGPUCreatePipelineAsyncStatus : std::uint32_t {
    WGPUCreatePipelineAsyncStatus_Success = 1,
    WGPUCreatePipelineAsyncStatus_CallbackCancelled = 2,
    WGPUCreatePipelineAsyncStatus_ValidationError = 3,
    WGPUCreatePipelineAsyncStatus_InternalError = 4,
};
enum WGPUQueueWorkDoneStatus : std::uint32_t {
    WGPUQueueWorkDoneStatus_Success = 1,
    WGPUQueueWorkDoneStatus_CallbackCancelled = 2,
    WGPUQueueWorkDoneStatus_Error = 3,
};
enum WGPURequestAdapterStatus : std::uint32_t {
    WGPURequestAdapterStatus_Success = 1,
    WGPURequestAdapterStatus_CallbackCancelled = 2,
    WGPURequestAdapterStatus_Unavailable = 3,
    WGPURequestAdapterStatus_Error = 4,
};
enum WGPURequestDeviceStatus : std::uint32_t {
    WGPURequestDeviceStatus_Success = 1,
    WGPURequestDeviceStatus_CallbackCancelled = 2,
    WGPURequestDeviceStatus_Error = 3,
};
enum WGPUSType : std::uint32_t {
    // Tags a chained struct so that the library knows which type the pointer leads to. A wrong tag
    // makes it reject the chain or read the bytes as another struct.
    WGPUSType_ShaderSourceWGSL = 2,
    WGPUSType_SurfaceSourceXlibWindow = 6,
};
enum WGPUSamplerBindingType : std::uint32_t {
    // The kind must agree with the texture sampled through it: a filtering sampler cannot be used
    // with a texture declared UnfilterableFloat.
    WGPUSamplerBindingType_BindingNotUsed = 0,
    WGPUSamplerBindingType_Undefined = 1,
    WGPUSamplerBindingType_Filtering = 2,
    WGPUSamplerBindingType_NonFiltering = 3,
    WGPUSamplerBindingType_Comparison = 4,
};
enum WGPUStatus : std::uint32_t {
    WGPUStatus_Success = 1,
    WGPUStatus_Error = 2,
};
enum WGPUStorageTextureAccess : std::uint32_t {
    // Just the unused value is declared, enough to zero that part of a layout entry; binding a
    // storage texture would need the access values added.
    WGPUStorageTextureAccess_BindingNotUsed = 0,
};
enum WGPUStoreOp : std::uint32_t {
    // Discard suits a multisampled target that resolves in the same pass: the resolve still
    // happens, and the samples need not be written back to memory.
    WGPUStoreOp_Undefined = 0,
    WGPUStoreOp_Store = 1,
    WGPUStoreOp_Discard = 2,
};
// Only the first two mean a texture came back; the later values of this
// revision are not all known, so callers treat any other as "none".
enum WGPUSurfaceGetCurrentTextureStatus : std::uint32_t {
    WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 1,
    WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 2,
    WGPUSurfaceGetCurrentTextureStatus_Timeout = 3,
    WGPUSurfaceGetCurrentTextureStatus_Outdated = 4,
    WGPUSurfaceGetCurrentTextureStatus_Lost = 5,
};
enum WGPUTextureAspect : std::uint32_t {
    WGPUTextureAspect_Undefined = 0,
    WGPUTextureAspect_All = 1,
};
enum WGPUTextureDimension : std::uint32_t {
    WGPUTextureDimension_Undefined = 0,
    WGPUTextureDimension_1D = 1,
    WGPUTextureDimension_2D = 2,
    WGPUTextureDimension_3D = 3,
};
enum WGPUTextureFormat : std::uint32_t {
    // The values have gaps because just some formats are listed, so code must not loop over a
    // numeric range. The Srgb variants convert on reading and writing, and swapping one for its
    // plain twin changes the brightness of the same stored bytes.
    WGPUTextureFormat_Undefined = 0,
    WGPUTextureFormat_R8Unorm = 0x01,
    WGPUTextureFormat_RG8Unorm = 0x08,
    WGPUTextureFormat_R32Float = 0x0C,
    WGPUTextureFormat_RG16Float = 0x11,
    WGPUTextureFormat_RGBA8Unorm = 0x12,
    WGPUTextureFormat_RGBA8UnormSrgb = 0x13,
    WGPUTextureFormat_BGRA8Unorm = 0x17,
    WGPUTextureFormat_BGRA8UnormSrgb = 0x18,
    WGPUTextureFormat_RGBA16Float = 0x22,
    WGPUTextureFormat_RGBA32Float = 0x23,
};
enum WGPUTextureSampleType : std::uint32_t {
    // Must suit the format of the texture bound later. 32-bit float formats are unfilterable
    // unless the device has the feature for it, while the 8-bit and 16-bit float formats listed
    // above can be filtered.
    WGPUTextureSampleType_BindingNotUsed = 0,
    WGPUTextureSampleType_Undefined = 1,
    WGPUTextureSampleType_Float = 2,
    WGPUTextureSampleType_UnfilterableFloat = 3,
    WGPUTextureSampleType_Depth = 4,
    WGPUTextureSampleType_Sint = 5,
    WGPUTextureSampleType_Uint = 6,
};
enum WGPUTextureViewDimension : std::uint32_t {
    WGPUTextureViewDimension_Undefined = 0,
    WGPUTextureViewDimension_1D = 1,
    WGPUTextureViewDimension_2D = 2,
};
enum WGPUVertexFormat : std::uint32_t {
    // The formats occupy 4, 8, 12 and 16 bytes for one to four floats, and 4 bytes for the
    // integer. Attribute offsets and the stride must be worked out from these sizes: a Float32x2
    // followed by a Float32x4 puts the second at 8 and needs a stride of 24.
    WGPUVertexFormat_Float32 = 0x1C,
    WGPUVertexFormat_Float32x2 = 0x1D,
    WGPUVertexFormat_Float32x3 = 0x1E,
    WGPUVertexFormat_Float32x4 = 0x1F,
    WGPUVertexFormat_Uint32 = 0x20,
};
enum WGPUVertexStepMode : std::uint32_t {
    // Vertex advances the buffer once per vertex, Instance once per drawn copy.
    WGPUVertexStepMode_Undefined = 0,
    WGPUVertexStepMode_Vertex = 1,
    WGPUVertexStepMode_Instance = 2,
};
enum WGPUWaitStatus : std::uint32_t {
    // TimedOut is no error: the wait returned before a future had completed, and the futures may
    // be waited on again.
    WGPUWaitStatus_Success = 1,
    WGPUWaitStatus_TimedOut = 2,
    WGPUWaitStatus_Error = 3,
};

// --- flags (64-bit) ---------------------------------------------------------

using WGPUBufferUsage = WGPUFlags;
// Usage bits are joined with | when the buffer is created and cannot be added later. A uniform
// buffer filled by queue writes needs Uniform and CopyDst, 0x40 | 0x8 = 0x48.
inline constexpr WGPUBufferUsage WGPUBufferUsage_None = 0x0;
// WebGPU lets MapRead be combined with CopyDst alone, and MapWrite with CopySrc alone. Reading
// results back therefore goes through a separate buffer that the GPU copies into.
inline constexpr WGPUBufferUsage WGPUBufferUsage_MapRead = 0x1;
inline constexpr WGPUBufferUsage WGPUBufferUsage_MapWrite = 0x2;
inline constexpr WGPUBufferUsage WGPUBufferUsage_CopySrc = 0x4;
inline constexpr WGPUBufferUsage WGPUBufferUsage_CopyDst = 0x8;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Index = 0x10;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Vertex = 0x20;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Uniform = 0x40;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Storage = 0x80;

using WGPUColorWriteMask = WGPUFlags;
// Four bits, one for each of red, green, blue and alpha.
inline constexpr WGPUColorWriteMask WGPUColorWriteMask_All = 0xF;

using WGPUMapMode = WGPUFlags;
// The mode given to wgpuBufferMapAsync must agree with the buffer's usage: Read needs MapRead,
// Write needs MapWrite.
inline constexpr WGPUMapMode WGPUMapMode_Read = 0x1;
inline constexpr WGPUMapMode WGPUMapMode_Write = 0x2;

using WGPUShaderStage = WGPUFlags;
// Lists the shader stages that may see a binding. A shader using the binding from a stage left out
// makes pipeline creation fail.
inline constexpr WGPUShaderStage WGPUShaderStage_None = 0x0;
inline constexpr WGPUShaderStage WGPUShaderStage_Vertex = 0x1;
inline constexpr WGPUShaderStage WGPUShaderStage_Fragment = 0x2;
inline constexpr WGPUShaderStage WGPUShaderStage_Compute = 0x4;

using WGPUTextureUsage = WGPUFlags;
// A texture that is drawn into and later sampled needs RenderAttachment and TextureBinding, 0x10 |
// 0x4 = 0x14. Copying it out as well adds CopySrc, giving 0x15.
inline constexpr WGPUTextureUsage WGPUTextureUsage_None = 0x0;
inline constexpr WGPUTextureUsage WGPUTextureUsage_CopySrc = 0x1;
inline constexpr WGPUTextureUsage WGPUTextureUsage_CopyDst = 0x2;
inline constexpr WGPUTextureUsage WGPUTextureUsage_TextureBinding = 0x4;
inline constexpr WGPUTextureUsage WGPUTextureUsage_StorageBinding = 0x8;
inline constexpr WGPUTextureUsage WGPUTextureUsage_RenderAttachment = 0x10;

// All ones marks a limit as unspecified. The 32-bit and 64-bit forms are separate because each has
// to fill its whole member.
inline constexpr std::uint32_t WGPU_LIMIT_U32_UNDEFINED = UINT32_MAX;
inline constexpr std::uint64_t WGPU_LIMIT_U64_UNDEFINED = UINT64_MAX;
inline constexpr std::uint32_t WGPU_DEPTH_SLICE_UNDEFINED = UINT32_MAX;
// As the size of a binding or buffer range this means everything from the offset to the end of the
// buffer.
inline constexpr std::uint64_t WGPU_WHOLE_SIZE = UINT64_MAX;

// --- callbacks ----------------------------------------------------------------

using WGPUBufferMapCallback = void (*)(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1,
                                       void* userdata2);
using WGPUCreateRenderPipelineAsyncCallback = void (*)(WGPUCreatePipelineAsyncStatus status,
                                                       WGPURenderPipeline pipeline, WGPUStringView message,
                                                       void* userdata1, void* userdata2);
using WGPUDeviceLostCallback = void (*)(const WGPUDevice* device, WGPUDeviceLostReason reason,
                                        WGPUStringView message, void* userdata1, void* userdata2);
using WGPUPopErrorScopeCallback = void (*)(WGPUPopErrorScopeStatus status, WGPUErrorType type,
                                           WGPUStringView message, void* userdata1, void* userdata2);
using WGPUQueueWorkDoneCallback = void (*)(WGPUQueueWorkDoneStatus status, WGPUStringView message,
                                           void* userdata1, void* userdata2);
using WGPURequestAdapterCallback = void (*)(WGPURequestAdapterStatus status, WGPUAdapter adapter,
                                            WGPUStringView message, void* userdata1, void* userdata2);
using WGPURequestDeviceCallback = void (*)(WGPURequestDeviceStatus status, WGPUDevice device,
                                           WGPUStringView message, void* userdata1, void* userdata2);
using WGPUUncapturedErrorCallback = void (*)(const WGPUDevice* device, WGPUErrorType type,
                                             WGPUStringView message, void* userdata1, void* userdata2);

// --- structures -----------------------------------------------------------------

struct WGPUChainedStruct {
    // Points to the next extension struct, or null at the end. The structs are linked and not
    // copied by the caller, so they must stay alive until the call they are passed to returns.
    WGPUChainedStruct* next = {};
    WGPUSType sType = {};
};

struct WGPUFuture {
    // Identifies one asynchronous operation. It owns nothing, so it needs no release, and it can
    // be waited on through WGPUFutureWaitInfo.
    std::uint64_t id = {};
};

// One template serves the asynchronous callbacks, since their infos differ just in the function
// pointer's type, which does not change the layout.
template <class Callback>
struct WGPUCallbackInfo {
    WGPUChainedStruct* nextInChain = {};
    // The default of zero matches no declared WGPUCallbackMode, so a caller has to name a mode
    // explicitly.
    WGPUCallbackMode mode = {};
    Callback callback = {};
    // Both user pointers come back unchanged as the callback's last arguments. The library does
    // not manage their lifetime, so their targets must live until the callback has run.
    void* userdata1 = {};
    void* userdata2 = {};
};
using WGPUBufferMapCallbackInfo = WGPUCallbackInfo<WGPUBufferMapCallback>;
using WGPUCreateRenderPipelineAsyncCallbackInfo = WGPUCallbackInfo<WGPUCreateRenderPipelineAsyncCallback>;
using WGPUDeviceLostCallbackInfo = WGPUCallbackInfo<WGPUDeviceLostCallback>;
using WGPUPopErrorScopeCallbackInfo = WGPUCallbackInfo<WGPUPopErrorScopeCallback>;
using WGPUQueueWorkDoneCallbackInfo = WGPUCallbackInfo<WGPUQueueWorkDoneCallback>;
using WGPURequestAdapterCallbackInfo = WGPUCallbackInfo<WGPURequestAdapterCallback>;
using WGPURequestDeviceCallbackInfo = WGPUCallbackInfo<WGPURequestDeviceCallback>;

// No mode: it runs synchronously inside the failing call.
struct WGPUUncapturedErrorCallbackInfo {
    WGPUChainedStruct* nextInChain = {};
    // Errors that no error scope catches arrive here. It can be called repeatedly while the device
    // is in use, so its user pointers must outlast more than one call.
    WGPUUncapturedErrorCallback callback = {};
    void* userdata1 = {};
    void* userdata2 = {};
};

struct WGPUInstanceCapabilities {
    WGPUChainedStruct* nextInChain = {};
    // Must be set for wgpuInstanceWaitAny to accept a timeout above zero; polling with a timeout
    // of zero works without it.
    WGPUBool timedWaitAnyEnable = {};
    std::size_t timedWaitAnyMaxCount = {};
};
struct WGPUInstanceDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUInstanceCapabilities capabilities = {};
};

struct WGPURequestAdapterOptions {
    WGPUChainedStruct* nextInChain = {};
    WGPUFeatureLevel featureLevel = {};
    WGPUPowerPreference powerPreference = {};
    WGPUBool forceFallbackAdapter = {};
    WGPUBackendType backendType = {};
    // Makes the library look for an adapter that can present to this surface. Null asks for no
    // such guarantee, which is enough for offscreen drawing.
    WGPUSurface compatibleSurface = {};
};

// An output struct whose strings belong to the library. Text needed later must be copied before
// wgpuAdapterInfoFreeMembers is called.
struct WGPUAdapterInfo {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView vendor = {};
    WGPUStringView architecture = {};
    WGPUStringView device = {};
    WGPUStringView description = {};
    WGPUBackendType backendType = {};
    WGPUAdapterType adapterType = {};
    std::uint32_t vendorID = {};
    std::uint32_t deviceID = {};
    std::uint32_t subgroupMinSize = {};
    std::uint32_t subgroupMaxSize = {};
};

// Serves both ways: filled by the library in the limit queries, and given by the caller as
// requirements when a device is made. The library writes its own idea of the size, so a struct
// declared too short would have the memory after it overwritten.
struct WGPULimits {
    WGPUChainedStruct* nextInChain = {};
    std::uint32_t maxTextureDimension1D = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxTextureDimension2D = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxTextureDimension3D = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxTextureArrayLayers = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxBindGroups = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxBindGroupsPlusVertexBuffers = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxBindingsPerBindGroup = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxDynamicUniformBuffersPerPipelineLayout = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxDynamicStorageBuffersPerPipelineLayout = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxSampledTexturesPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxSamplersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxStorageBuffersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxStorageTexturesPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxUniformBuffersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
    std::uint64_t maxUniformBufferBindingSize = WGPU_LIMIT_U64_UNDEFINED;
    std::uint64_t maxStorageBufferBindingSize = WGPU_LIMIT_U64_UNDEFINED;
    // For the two offset alignments a smaller number is the stronger demand, the reverse of the
    // maximums around them. Dynamic uniform offsets must be multiples of this value: with 256, a
    // block of 80 bytes still takes a step of 256.
    std::uint32_t minUniformBufferOffsetAlignment = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t minStorageBufferOffsetAlignment = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxVertexBuffers = WGPU_LIMIT_U32_UNDEFINED;
    // The 8-byte type leaves a 4-byte gap behind maxVertexBuffers: that member ends at 92 and this
    // one starts at 96. Moving a 32-bit member across this point shifts the rest.
    std::uint64_t maxBufferSize = WGPU_LIMIT_U64_UNDEFINED;
    std::uint32_t maxVertexAttributes = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxVertexBufferArrayStride = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxInterStageShaderVariables = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxColorAttachments = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxColorAttachmentBytesPerSample = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxComputeWorkgroupStorageSize = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxComputeInvocationsPerWorkgroup = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxComputeWorkgroupSizeX = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxComputeWorkgroupSizeY = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxComputeWorkgroupSizeZ = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxComputeWorkgroupsPerDimension = WGPU_LIMIT_U32_UNDEFINED;
    std::uint32_t maxImmediateSize = WGPU_LIMIT_U32_UNDEFINED;
};

struct WGPUQueueDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView label = {};
};

struct WGPUDeviceDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView label = {};
    std::size_t requiredFeatureCount = {};
    const WGPUFeatureName* requiredFeatures = {};
    // Null asks for the default limits. An adapter that cannot meet a stated requirement makes the
    // device request fail.
    const WGPULimits* requiredLimits = {};
    WGPUQueueDescriptor defaultQueue = {};
    WGPUDeviceLostCallbackInfo deviceLostCallbackInfo = {};
    WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo = {};
};

struct WGPUFutureWaitInfo {
    WGPUFuture future = {};
    // Written by wgpuInstanceWaitAny, so after a wait on several futures the caller checks this
    // member to learn which of them finished.
    WGPUBool completed = {};
};

struct WGPUBufferDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView label = {};
    WGPUBufferUsage usage = {};
    std::uint64_t size = {};
    // Hands the buffer over already mapped for writing, even without MapWrite usage. The size must
    // then be a multiple of 4, and the buffer must be unmapped before the GPU uses it.
    WGPUBool mappedAtCreation = {};
};

struct WGPUExtent3D {
    std::uint32_t width = {};
    std::uint32_t height = {};
    // A plain 2D texture or copy needs 1 here, and the default of zero describes no layers.
    std::uint32_t depthOrArrayLayers = {};
};
struct WGPUOrigin3D {
    std::uint32_t x = {};
    std::uint32_t y = {};
    std::uint32_t z = {};
};

struct WGPUTextureDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView label = {};
    WGPUTextureUsage usage = {};
    WGPUTextureDimension dimension = {};
    WGPUExtent3D size = {};
    WGPUTextureFormat format = {};
    // Mip levels and samples are both counts starting at 1, so the zero defaults must be replaced.
    // WebGPU accepts 1 or 4 samples.
    std::uint32_t mipLevelCount = {};
    std::uint32_t sampleCount = {};
    // Lists formats other than the texture's own that views may use, such as the Srgb twin. Zero
    // is right when views keep the texture's format.
    std::size_t viewFormatCount = {};
    const WGPUTextureFormat* viewFormats = {};
};

struct WGPUSamplerDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView label = {};
    WGPUAddressMode addressModeU = {};
    WGPUAddressMode addressModeV = {};
    WGPUAddressMode addressModeW = {};
    WGPUFilterMode magFilter = {};
    WGPUFilterMode minFilter = {};
    WGPUMipmapFilterMode mipmapFilter = {};
    float lodMinClamp = {};
    // Left at zero, this keeps sampling on the base mip level, which goes unnoticed until a
    // texture has more than one.
    float lodMaxClamp = {};
    WGPUCompareFunction compare = {};
    // WebGPU requires at least 1, so a sampler descriptor that leaves the zero default is
    // rejected.
    std::uint16_t maxAnisotropy = {};
};

struct WGPUBufferBindingLayout {
    WGPUChainedStruct* nextInChain = {};
    WGPUBufferBindingType type = {};
    // When set, wgpuRenderPassEncoderSetBindGroup must supply an offset for this binding. One bind
    // group can then serve many blocks in the same buffer.
    WGPUBool hasDynamicOffset = {};
    // Zero postpones the check that the bound range is large enough for the shader from bind group
    // creation to the draw.
    std::uint64_t minBindingSize = {};
};
struct WGPUSamplerBindingLayout {
    WGPUChainedStruct* nextInChain = {};
    WGPUSamplerBindingType type = {};
};
struct WGPUTextureBindingLayout {
    WGPUChainedStruct* nextInChain = {};
    WGPUTextureSampleType sampleType = {};
    WGPUTextureViewDimension viewDimension = {};
    WGPUBool multisampled = {};
};
struct WGPUStorageTextureBindingLayout {
    WGPUChainedStruct* nextInChain = {};
    WGPUStorageTextureAccess access = {};
    WGPUTextureFormat format = {};
    WGPUTextureViewDimension viewDimension = {};
};
// Describes one binding slot. Exactly one of the four kinds should be filled in; the others stay
// at `{}`, whose zero type or access means not used.
struct WGPUBindGroupLayoutEntry {
    WGPUChainedStruct* nextInChain = {};
    std::uint32_t binding = {};
    WGPUShaderStage visibility = {};
    std::uint32_t bindingArraySize = {}; // 0: not an array
    WGPUBufferBindingLayout buffer = {};
    WGPUSamplerBindingLayout sampler = {};
    WGPUTextureBindingLayout texture = {};
    WGPUStorageTextureBindingLayout storageTexture = {};
};
struct WGPUBindGroupLayoutDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView label = {};
    std::size_t entryCount = {};
    const WGPUBindGroupLayoutEntry* entries = {};
};

// Supplies the resource for one slot of a layout: a buffer range, a sampler or a texture view. The
// number must match the layout entry's, and the handles of the other kinds stay null.
struct WGPUBindGroupEntry {
    WGPUChainedStruct* nextInChain = {};
    std::uint32_t binding = {};
    WGPUBuffer buffer = {};
    std::uint64_t offset = {};
    // A buffer binding needs a real byte count or WGPU_WHOLE_SIZE, because zero means an empty
    // range. With a dynamic offset, use the size of one block, since a range reaching the end of
    // the buffer leaves no room to move it.
    std::uint64_t size = {};
    WGPUSampler sampler = {};
    WGPUTextureView textureView = {};
};
struct WGPUBindGroupDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView label = {};
    WGPUBindGroupLayout layout = {};
    std::size_t entryCount = {};
    const WGPUBindGroupEntry* entries = {};
};

struct WGPUPipelineLayoutDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView label = {};
    std::size_t bindGroupLayoutCount = {};
    // The position in this array is the group index used in the shader and in
    // wgpuRenderPassEncoderSetBindGroup, so reordering the array reassigns the groups.
    const WGPUBindGroupLayout* bindGroupLayouts = {};
    std::uint32_t immediateSize = {};
};

struct WGPUShaderSourceWGSL {
    // Must stay the first member: the address of the chain is then also the address of the whole
    // struct, which is how the library finds the code from `nextInChain`.
    WGPUChainedStruct chain = {};
    WGPUStringView code = {};
};
// Holds no source itself. A WGPUShaderSourceWGSL has to be linked through `nextInChain`, or the
// module has nothing to compile.
struct WGPUShaderModuleDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView label = {};
};

// Declared without a body because the structs below hold just pointers to them. Their null
// defaults can be used as they are; filling one in would first need its layout declared.
struct WGPUConstantEntry;
struct WGPUDepthStencilState;

struct WGPUVertexAttribute {
    WGPUChainedStruct* nextInChain = {};
    WGPUVertexFormat format = {};
    // Counted from the start of one vertex's record, not from the start of the buffer.
    std::uint64_t offset = {};
    std::uint32_t shaderLocation = {};
};
struct WGPUVertexBufferLayout {
    WGPUChainedStruct* nextInChain = {};
    WGPUVertexStepMode stepMode = {};
    // Bytes from one record to the next. A stride of zero is legal and makes all vertices read the
    // same record.
    std::uint64_t arrayStride = {};
    std::size_t attributeCount = {};
    const WGPUVertexAttribute* attributes = {};
};
struct WGPUVertexState {
    WGPUChainedStruct* nextInChain = {};
    WGPUShaderModule module = {};
    WGPUStringView entryPoint = {};
    std::size_t constantCount = {};
    const WGPUConstantEntry* constants = {};
    std::size_t bufferCount = {};
    const WGPUVertexBufferLayout* buffers = {};
};
struct WGPUPrimitiveState {
    WGPUChainedStruct* nextInChain = {};
    WGPUPrimitiveTopology topology = {};
    // Needed when a strip is drawn with indices, where it must match the index buffer's format;
    // for lists it stays Undefined.
    WGPUIndexFormat stripIndexFormat = {};
    WGPUFrontFace frontFace = {};
    WGPUCullMode cullMode = {};
    WGPUBool unclippedDepth = {};
};
struct WGPUMultisampleState {
    WGPUChainedStruct* nextInChain = {};
    // Must equal the sample count of the targets of the render pass, so switching multisampling on
    // or off calls for other pipelines.
    std::uint32_t count = {};
    std::uint32_t mask = {}; // 0 draws nothing and reports nothing
    WGPUBool alphaToCoverageEnabled = {};
};
struct WGPUBlendComponent {
    WGPUBlendOperation operation = {};
    WGPUBlendFactor srcFactor = {};
    WGPUBlendFactor dstFactor = {};
};
struct WGPUBlendState {
    WGPUBlendComponent color = {};
    WGPUBlendComponent alpha = {};
};
struct WGPUColorTargetState {
    WGPUChainedStruct* nextInChain = {};
    WGPUTextureFormat format = {};
    // Null turns blending off and the source replaces the destination. The state is pointed to, so
    // it has to live until the pipeline call returns.
    const WGPUBlendState* blend = {};
    // The zero default writes no channel, so a target meant to receive colour must name
    // WGPUColorWriteMask_All.
    WGPUColorWriteMask writeMask = {};
};
struct WGPUFragmentState {
    WGPUChainedStruct* nextInChain = {};
    WGPUShaderModule module = {};
    WGPUStringView entryPoint = {};
    std::size_t constantCount = {};
    const WGPUConstantEntry* constants = {};
    std::size_t targetCount = {};
    const WGPUColorTargetState* targets = {};
};
struct WGPURenderPipelineDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView label = {};
    WGPUPipelineLayout layout = {};
    WGPUVertexState vertex = {};
    WGPUPrimitiveState primitive = {};
    const WGPUDepthStencilState* depthStencil = {};
    WGPUMultisampleState multisample = {};
    const WGPUFragmentState* fragment = {};
};

struct WGPUCommandEncoderDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView label = {};
};
struct WGPUCommandBufferDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView label = {};
};

// The components are doubles although targets store fewer bits, which makes the struct 32 bytes.
// Using floats would halve it and break the attachment layout.
struct WGPUColor {
    double r = {};
    double g = {};
    double b = {};
    double a = {};
};
struct WGPURenderPassColorAttachment {
    WGPUChainedStruct* nextInChain = {};
    WGPUTextureView view = {};
    std::uint32_t depthSlice = {}; // WGPU_DEPTH_SLICE_UNDEFINED for 2D targets
    // The single-sampled view that receives the averaged samples when `view` is multisampled. Both
    // must have the same format, and the field stays null without multisampling.
    WGPUTextureView resolveTarget = {};
    WGPULoadOp loadOp = {};
    WGPUStoreOp storeOp = {};
    WGPUColor clearValue = {};
};
struct WGPURenderPassDepthStencilAttachment;
struct WGPUPassTimestampWrites;
struct WGPURenderPassDescriptor {
    WGPUChainedStruct* nextInChain = {};
    WGPUStringView label = {};
    std::size_t colorAttachmentCount = {};
    const WGPURenderPassColorAttachment* colorAttachments = {};
    const WGPURenderPassDepthStencilAttachment* depthStencilAttachment = {};
    WGPUQuerySet occlusionQuerySet = {};
    const WGPUPassTimestampWrites* timestampWrites = {};
};

struct WGPUTexelCopyBufferLayout {
    std::uint64_t offset = {};
    // A row of 100 RGBA8 pixels holds 400 bytes but must take 512 in such a copy. A reader then
    // steps by 512 and ignores the last 112 bytes of the row.
    std::uint32_t bytesPerRow = {}; // a multiple of 256 for texture-to-buffer copies
    std::uint32_t rowsPerImage = {};
};
struct WGPUTexelCopyBufferInfo {
    WGPUTexelCopyBufferLayout layout = {};
    WGPUBuffer buffer = {};
};
struct WGPUTexelCopyTextureInfo {
    WGPUTexture texture = {};
    std::uint32_t mipLevel = {};
    WGPUOrigin3D origin = {};
    WGPUTextureAspect aspect = {};
};

// Chained to a surface descriptor with the tag WGPUSType_SurfaceSourceXlibWindow. The display
// connection and window belong to the caller and must outlive the surface.
struct WGPUSurfaceSourceXlibWindow {
    WGPUChainedStruct chain = {};
    void* display = {}; // the Xlib Display
    std::uint64_t window = {};
};
struct WGPUSurfaceDescriptor {
    WGPUChainedStruct* nextInChain = {}; // the source, e.g. WGPUSurfaceSourceXlibWindow
    WGPUStringView label = {};
};
// The three counted arrays are allocated by the library and released together by
// wgpuSurfaceCapabilitiesFreeMembers, so they must not be freed one by one.
struct WGPUSurfaceCapabilities {
    WGPUChainedStruct* nextInChain = {};
    WGPUTextureUsage usages = {};
    std::size_t formatCount = {};
    const WGPUTextureFormat* formats = {};
    std::size_t presentModeCount = {};
    const WGPUPresentMode* presentModes = {};
    std::size_t alphaModeCount = {};
    const WGPUCompositeAlphaMode* alphaModes = {};
};
struct WGPUSurfaceConfiguration {
    WGPUChainedStruct* nextInChain = {};
    WGPUDevice device = {};
    WGPUTextureFormat format = {};
    WGPUTextureUsage usage = {};
    // Fixed by the configuration and not taken from the window afterwards, so a resized window
    // needs wgpuSurfaceConfigure again.
    std::uint32_t width = {};
    std::uint32_t height = {};
    std::size_t viewFormatCount = {};
    const WGPUTextureFormat* viewFormats = {};
    WGPUCompositeAlphaMode alphaMode = {};
    WGPUPresentMode presentMode = {};
};
struct WGPUSurfaceTexture {
    WGPUChainedStruct* nextInChain = {};
    WGPUTexture texture = {}; // owned by the caller once returned
    // Has to be checked before `texture` is used, as wgpuSurfaceGetCurrentTexture itself returns
    // nothing.
    WGPUSurfaceGetCurrentTextureStatus status = {};
};

// --- functions --------------------------------------------------------------

extern "C" {

// The root object: adapters and surfaces are made from it. The caller owns the returned reference.
WGPUInstance wgpuCreateInstance(const WGPUInstanceDescriptor* descriptor);
// The adapter arrives in the callback, which takes over a reference that must be released. To wait
// for it, pass the returned future to wgpuInstanceWaitAny.
WGPUFuture wgpuInstanceRequestAdapter(WGPUInstance instance, const WGPURequestAdapterOptions* options,
                                      WGPURequestAdapterCallbackInfo callbackInfo);
// Checks the futures and runs the callbacks of those that have completed. The timeout is in
// nanoseconds, so one millisecond is 1000000, and zero just polls.
WGPUWaitStatus wgpuInstanceWaitAny(WGPUInstance instance, std::size_t futureCount, WGPUFutureWaitInfo* futures,
                                   std::uint64_t timeoutNS);
void wgpuInstanceProcessEvents(WGPUInstance instance);
WGPUSurface wgpuInstanceCreateSurface(WGPUInstance instance, const WGPUSurfaceDescriptor* descriptor);
void wgpuInstanceRelease(WGPUInstance instance);

WGPUStatus wgpuAdapterGetInfo(WGPUAdapter adapter, WGPUAdapterInfo* info);
// Takes the struct by value and so cannot clear the caller's copy, whose string pointers dangle
// after the call.
void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo info);
WGPUStatus wgpuAdapterGetLimits(WGPUAdapter adapter, WGPULimits* limits);
WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter adapter, const WGPUDeviceDescriptor* descriptor,
                                    WGPURequestDeviceCallbackInfo callbackInfo);
void wgpuAdapterRelease(WGPUAdapter adapter);

WGPUStatus wgpuDeviceGetLimits(WGPUDevice device, WGPULimits* limits);
// Returns a reference the caller owns, even though the device has just the one queue, so it is
// matched by wgpuQueueRelease.
WGPUQueue wgpuDeviceGetQueue(WGPUDevice device);
// The creation functions below return a handle and no status. A rejected descriptor shows up in
// the surrounding error scope or the uncaptured-error callback instead.
WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice device, const WGPUBufferDescriptor* descriptor);
WGPUTexture wgpuDeviceCreateTexture(WGPUDevice device, const WGPUTextureDescriptor* descriptor);
WGPUSampler wgpuDeviceCreateSampler(WGPUDevice device, const WGPUSamplerDescriptor* descriptor);
WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(WGPUDevice device,
                                                    const WGPUBindGroupLayoutDescriptor* descriptor);
WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice device, const WGPUBindGroupDescriptor* descriptor);
WGPUPipelineLayout wgpuDeviceCreatePipelineLayout(WGPUDevice device, const WGPUPipelineLayoutDescriptor* descriptor);
WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice device, const WGPUShaderModuleDescriptor* descriptor);
WGPURenderPipeline wgpuDeviceCreateRenderPipeline(WGPUDevice device,
                                                  const WGPURenderPipelineDescriptor* descriptor);
// Compiles without holding up the caller. Failure is reported by the callback's status, so the
// pipeline may be used after Success alone.
WGPUFuture wgpuDeviceCreateRenderPipelineAsync(WGPUDevice device, const WGPURenderPipelineDescriptor* descriptor,
                                               WGPUCreateRenderPipelineAsyncCallbackInfo callbackInfo);
WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(WGPUDevice device,
                                                  const WGPUCommandEncoderDescriptor* descriptor);
// Scopes form a stack: a pop closes the latest push. A missing pop therefore leaves the scope
// catching errors of later, unrelated calls.
void wgpuDevicePushErrorScope(WGPUDevice device, WGPUErrorFilter filter);
WGPUFuture wgpuDevicePopErrorScope(WGPUDevice device, WGPUPopErrorScopeCallbackInfo callbackInfo);
// Ends the device for everyone holding a reference, whereas wgpuDeviceRelease gives up one
// reference. It also triggers the lost callback with reason Destroyed.
void wgpuDeviceDestroy(WGPUDevice device);
// The library's own: loses the device as a failing driver would (tests only).
void wgpuDeviceForceLoss(WGPUDevice device, WGPUDeviceLostReason type, WGPUStringView message);
void wgpuDeviceRelease(WGPUDevice device);

// Copies the data before returning, so the source memory can be reused at once. Offset and size
// must be multiples of 4. The write takes effect before command buffers submitted afterwards, even
// if they were recorded earlier.
void wgpuQueueWriteBuffer(WGPUQueue queue, WGPUBuffer buffer, std::uint64_t bufferOffset, const void* data,
                          std::size_t size);
// A command buffer can be submitted once; drawing the same content again needs a new recording.
void wgpuQueueSubmit(WGPUQueue queue, std::size_t commandCount, const WGPUCommandBuffer* commands);
// Here the bytes per row need no 256-byte alignment, unlike in the copies recorded by a command
// encoder.
void wgpuQueueWriteTexture(WGPUQueue queue, const WGPUTexelCopyTextureInfo* destination, const void* data,
                           std::size_t dataSize, const WGPUTexelCopyBufferLayout* dataLayout,
                           const WGPUExtent3D* writeSize);
// Reports when the work submitted so far has finished on the GPU; later submissions are not
// covered.
WGPUFuture wgpuQueueOnSubmittedWorkDone(WGPUQueue queue, WGPUQueueWorkDoneCallbackInfo callbackInfo);
void wgpuQueueRelease(WGPUQueue queue);

// For writing. A buffer mapped with WGPUMapMode_Read must be read through
// wgpuBufferGetConstMappedRange instead.
void* wgpuBufferGetMappedRange(WGPUBuffer buffer, std::size_t offset, std::size_t size);
const void* wgpuBufferGetConstMappedRange(WGPUBuffer buffer, std::size_t offset, std::size_t size);
WGPUFuture wgpuBufferMapAsync(WGPUBuffer buffer, WGPUMapMode mode, std::size_t offset, std::size_t size,
                              WGPUBufferMapCallbackInfo callbackInfo);
// Ends the mapping and invalidates the pointers obtained from it. The GPU cannot use the buffer
// until this has been called.
void wgpuBufferUnmap(WGPUBuffer buffer);
std::uint64_t wgpuBufferGetSize(WGPUBuffer buffer);
// Gives up the GPU memory at once while the handle stays valid, so a release is still due.
void wgpuBufferDestroy(WGPUBuffer buffer);
void wgpuBufferRelease(WGPUBuffer buffer);

// The view holds its own reference to the texture and needs its own release.
WGPUTextureView wgpuTextureCreateView(WGPUTexture texture, const void* descriptor); // null: the default view
std::uint32_t wgpuTextureGetSampleCount(WGPUTexture texture);
std::uint32_t wgpuTextureGetWidth(WGPUTexture texture);
std::uint32_t wgpuTextureGetHeight(WGPUTexture texture);
WGPUTextureUsage wgpuTextureGetUsage(WGPUTexture texture);
void wgpuTextureDestroy(WGPUTexture texture);
void wgpuTextureRelease(WGPUTexture texture);
void wgpuTextureViewRelease(WGPUTextureView textureView);
void wgpuSamplerRelease(WGPUSampler sampler);
void wgpuBindGroupLayoutRelease(WGPUBindGroupLayout bindGroupLayout);
void wgpuBindGroupRelease(WGPUBindGroup bindGroup);
void wgpuPipelineLayoutRelease(WGPUPipelineLayout pipelineLayout);
// Adds an owner for a module shared between holders; the extra reference needs its own matching
// release.
void wgpuShaderModuleAddRef(WGPUShaderModule shaderModule);
void wgpuShaderModuleRelease(WGPUShaderModule shaderModule);
void wgpuRenderPipelineRelease(WGPURenderPipeline renderPipeline);

// The encoder is locked while the pass is open, so copies and further passes have to wait until
// wgpuRenderPassEncoderEnd.
WGPURenderPassEncoder wgpuCommandEncoderBeginRenderPass(WGPUCommandEncoder encoder,
                                                        const WGPURenderPassDescriptor* descriptor);
void wgpuCommandEncoderCopyTextureToTexture(WGPUCommandEncoder encoder, const WGPUTexelCopyTextureInfo* source,
                                            const WGPUTexelCopyTextureInfo* destination,
                                            const WGPUExtent3D* copySize);
void wgpuCommandEncoderCopyTextureToBuffer(WGPUCommandEncoder encoder, const WGPUTexelCopyTextureInfo* source,
                                           const WGPUTexelCopyBufferInfo* destination,
                                           const WGPUExtent3D* copySize);
// Closes the encoder, which can record nothing more. Recording mistakes are typically reported
// here as validation errors, not at the call that made them.
WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder encoder, const WGPUCommandBufferDescriptor* descriptor);
void wgpuCommandEncoderRelease(WGPUCommandEncoder encoder);
void wgpuCommandBufferRelease(WGPUCommandBuffer commandBuffer);

void wgpuRenderPassEncoderSetPipeline(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline);
// There must be as many offsets as the group's layout has dynamic bindings, in order of binding
// number, and each must keep the alignment limit. The group stays set for later draws until it is
// replaced.
void wgpuRenderPassEncoderSetBindGroup(WGPURenderPassEncoder pass, std::uint32_t groupIndex, WGPUBindGroup group,
                                       std::size_t dynamicOffsetCount, const std::uint32_t* dynamicOffsets);
// The size is a byte count: WGPU_WHOLE_SIZE takes the rest of the buffer, while zero binds an
// empty range.
void wgpuRenderPassEncoderSetVertexBuffer(WGPURenderPassEncoder pass, std::uint32_t slot, WGPUBuffer buffer,
                                          std::uint64_t offset, std::uint64_t size);
void wgpuRenderPassEncoderSetIndexBuffer(WGPURenderPassEncoder pass, WGPUBuffer buffer, WGPUIndexFormat format,
                                         std::uint64_t offset, std::uint64_t size);
void wgpuRenderPassEncoderDraw(WGPURenderPassEncoder pass, std::uint32_t vertexCount, std::uint32_t instanceCount,
                               std::uint32_t firstVertex, std::uint32_t firstInstance);
// The base vertex is signed and is added to each index after it is read: index 5 with base 100
// fetches vertex 105. Meshes sharing a buffer can so keep small indices of their own.
void wgpuRenderPassEncoderDrawIndexed(WGPURenderPassEncoder pass, std::uint32_t indexCount,
                                      std::uint32_t instanceCount, std::uint32_t firstIndex,
                                      std::int32_t baseVertex, std::uint32_t firstInstance);
// Must precede wgpuCommandEncoderFinish; releasing the pass encoder does not end the pass.
void wgpuRenderPassEncoderEnd(WGPURenderPassEncoder pass);
void wgpuRenderPassEncoderRelease(WGPURenderPassEncoder pass);


WGPUStatus wgpuSurfaceGetCapabilities(WGPUSurface surface, WGPUAdapter adapter, WGPUSurfaceCapabilities* capabilities);
void wgpuSurfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities capabilities);
void wgpuSurfaceConfigure(WGPUSurface surface, const WGPUSurfaceConfiguration* config);
void wgpuSurfaceUnconfigure(WGPUSurface surface);
// Lends the texture for one frame. Work that draws into it has to be submitted before
// wgpuSurfacePresent, after which it must not be drawn into.
void wgpuSurfaceGetCurrentTexture(WGPUSurface surface, WGPUSurfaceTexture* surfaceTexture);
void wgpuSurfacePresent(WGPUSurface surface); // void in this revision, not a status
void wgpuSurfaceRelease(WGPUSurface surface);

} // extern "C"

// The layout of this revision, checked where it differs from today's public
// header or where a mistake would go unnoticed until a crash.
static_assert(sizeof(WGPUStringView) == 16);
// An 8-byte pointer, a 4-byte tag and 4 bytes of padding. The numbers in these checks assume
// 64-bit pointers, so a 32-bit build stops here instead of calling the library with other layouts.
static_assert(sizeof(WGPUChainedStruct) == 16);
static_assert(sizeof(WGPURequestAdapterCallbackInfo) == 40);
static_assert(sizeof(WGPUUncapturedErrorCallbackInfo) == 32);
static_assert(sizeof(WGPUInstanceDescriptor) == 32);
// The descriptor's pointer takes 8 bytes and the capabilities' own pointer another 8, which puts
// the flag at 16. This fails if the capabilities are flattened into the descriptor.
static_assert(offsetof(WGPUInstanceDescriptor, capabilities) + offsetof(WGPUInstanceCapabilities, timedWaitAnyEnable) ==
              16);
static_assert(sizeof(WGPURequestAdapterOptions) == 32);
static_assert(offsetof(WGPURequestAdapterOptions, backendType) == 20);
static_assert(sizeof(WGPUAdapterInfo) == 96);
static_assert(offsetof(WGPUAdapterInfo, backendType) == 72);
// Follows from the members: 8 bytes of pointer, fourteen 32-bit limits up to 64, two 64-bit ones
// up to 80, and so on to 152. Adding or dropping a 32-bit limit can disappear into padding, which
// is why offsets are checked too.
static_assert(sizeof(WGPULimits) == 152);
static_assert(offsetof(WGPULimits, maxUniformBufferBindingSize) == 64);
static_assert(offsetof(WGPULimits, minUniformBufferOffsetAlignment) == 80);
static_assert(offsetof(WGPULimits, maxBufferSize) == 96);
static_assert(offsetof(WGPULimits, maxComputeWorkgroupsPerDimension) == 144);
static_assert(offsetof(WGPULimits, maxImmediateSize) == 148);
static_assert(sizeof(WGPUDeviceDescriptor) == 144);
// The parts before it add up: 48 bytes to the queue descriptor, 24 for it, and 40 for the lost
// callback info give 112.
static_assert(offsetof(WGPUDeviceDescriptor, uncapturedErrorCallbackInfo) == 112);
static_assert(sizeof(WGPUBufferDescriptor) == 48);
static_assert(sizeof(WGPUTextureDescriptor) == 80);
static_assert(offsetof(WGPUTextureDescriptor, format) == 48);
static_assert(sizeof(WGPUSamplerDescriptor) == 64);
static_assert(sizeof(WGPUBindGroupLayoutEntry) == 120);
// The array size fills 4 bytes after the 64-bit visibility, and 4 bytes of padding bring the
// buffer part to 32. The 24-byte buffer and 16-byte sampler parts then put the texture part at 72.
static_assert(offsetof(WGPUBindGroupLayoutEntry, bindingArraySize) == 24);
static_assert(offsetof(WGPUBindGroupLayoutEntry, buffer) == 32);
static_assert(offsetof(WGPUBindGroupLayoutEntry, texture) == 72);
static_assert(sizeof(WGPUBindGroupEntry) == 56);
static_assert(sizeof(WGPUPipelineLayoutDescriptor) == 48);
static_assert(offsetof(WGPUPipelineLayoutDescriptor, immediateSize) == 40);
static_assert(sizeof(WGPUShaderSourceWGSL) == 32);
static_assert(sizeof(WGPUVertexAttribute) == 32);
static_assert(sizeof(WGPUVertexBufferLayout) == 40);
static_assert(sizeof(WGPUVertexState) == 64);
static_assert(sizeof(WGPUPrimitiveState) == 32);
static_assert(sizeof(WGPUMultisampleState) == 24);
static_assert(sizeof(WGPUBlendState) == 24);
static_assert(sizeof(WGPUColorTargetState) == 32);
static_assert(sizeof(WGPUFragmentState) == 64);
static_assert(sizeof(WGPURenderPipelineDescriptor) == 168);
static_assert(sizeof(WGPURenderPassColorAttachment) == 72);
// The pair of 4-byte load and store operations ends exactly at 40, so the clear colour follows
// without a gap.
static_assert(offsetof(WGPURenderPassColorAttachment, clearValue) == 40);
static_assert(sizeof(WGPURenderPassDescriptor) == 64);
static_assert(sizeof(WGPUTexelCopyBufferLayout) == 16);
static_assert(sizeof(WGPUTexelCopyBufferInfo) == 24);
static_assert(sizeof(WGPUExtent3D) == 12);
static_assert(sizeof(WGPUTexelCopyTextureInfo) == 32);
static_assert(sizeof(WGPUPopErrorScopeCallbackInfo) == 40);
static_assert(sizeof(WGPUCreateRenderPipelineAsyncCallbackInfo) == 40);
static_assert(sizeof(WGPUSurfaceSourceXlibWindow) == 32);
static_assert(sizeof(WGPUSurfaceDescriptor) == 24);
static_assert(sizeof(WGPUSurfaceCapabilities) == 64);
static_assert(sizeof(WGPUSurfaceConfiguration) == 64);
// The 4-byte format at 16 is padded so that the 64-bit usage starts at 24. Width and height then
// share the 8 bytes from 32, and the two modes share those from 56.
static_assert(offsetof(WGPUSurfaceConfiguration, usage) == 24 && offsetof(WGPUSurfaceConfiguration, width) == 32 &&
              offsetof(WGPUSurfaceConfiguration, viewFormatCount) == 40 &&
              offsetof(WGPUSurfaceConfiguration, alphaMode) == 56);
static_assert(sizeof(WGPUSurfaceTexture) == 24);
