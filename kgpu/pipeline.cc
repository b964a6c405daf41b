/*
 * Turns shader module and render pipeline descriptions into Vulkan objects, each owned by a shared
 * implementation struct that the returned handle wraps. Both Device methods check the description,
 * fill Vulkan create-info structs on the stack, call Vulkan and attach the description's label to
 * the new object. The implementation structs hold the device core because their destructors
 * destroy the Vulkan object through it. A render pipeline takes its shader modules and its layout
 * from handles, so those have to be created first.
 */
#include "kgpu/pipeline.h"

#include <fmt/format.h>

#include "kgpu/device.h"
#include "kgpu/internal/core.h"
#include "kgpu/internal/objects.h"
#include "kgpu/internal/vk_util.h"

namespace kgpu {

using detail::DeviceCore;
using detail::validation_error;
using detail::vk_error;

namespace detail {

// Reads the device through core, which is why create_shader_module sets core before it asks Vulkan
// for the module: a failed creation runs this destructor too.
ShaderModuleImpl::~ShaderModuleImpl() { vkDestroyShaderModule(core->device, module, nullptr); }

RenderPipelineImpl::~RenderPipelineImpl() { vkDestroyPipeline(core->device, pipeline, nullptr); }

}  // namespace detail

namespace {

// The first word of every SPIR-V module in the host's byte order. A module of the other byte order
// starts with 0x03022307 and so does not match.
constexpr std::uint32_t kSpirvMagic = 0x07230203;

// Only the factors come from the description; the operation is fixed to add, so a channel becomes
// source * src_factor + target * dst_factor. With source alpha and one minus source alpha as
// factors, red at alpha 0.5 over blue gives half red and half blue.
VkPipelineColorBlendAttachmentState blend_of(const ColorTargetState& target) {
  VkPipelineColorBlendAttachmentState state{};
  // Set before the early return: the mask applies with blending off as well, and a zero mask would
  // write no channel.
  state.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  if (!target.blend) return state;
  state.blendEnable = VK_TRUE;
  state.srcColorBlendFactor = detail::to_vk(target.blend->color.src_factor);
  state.dstColorBlendFactor = detail::to_vk(target.blend->color.dst_factor);
  state.colorBlendOp = VK_BLEND_OP_ADD;
  state.srcAlphaBlendFactor = detail::to_vk(target.blend->alpha.src_factor);
  state.dstAlphaBlendFactor = detail::to_vk(target.blend->alpha.dst_factor);
  state.alphaBlendOp = VK_BLEND_OP_ADD;
  return state;
}

}  // namespace

// Checks only the length and the first word; the instructions are not parsed here. Vulkan reads
// the words during the call, so the caller's span need not outlive it.
Result<ShaderModule> Device::create_shader_module(const ShaderModuleDesc& desc) const {
  const std::shared_ptr<DeviceCore>& core = impl_->core;
  // A SPIR-V header is five words long. The size test stands first so that an empty span is never
  // indexed.
  if (desc.spirv.size() < 5 || desc.spirv[0] != kSpirvMagic) {
    return std::unexpected(validation_error(fmt::format("shader module \"{}\" is not SPIR-V", desc.label)));
  }
  auto module = std::make_shared<detail::ShaderModuleImpl>();
  module->core = core;
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // Vulkan wants the size in bytes although pCode points to words: a bare header of 5 words gives
  // 20.
  info.codeSize = desc.spirv.size_bytes();
  info.pCode = desc.spirv.data();
  if (VkResult r = vkCreateShaderModule(core->device, &info, nullptr, &module->module); r != VK_SUCCESS) {
    return std::unexpected(
        vk_error(r, fmt::format("failed to create shader module \"{}\"", desc.label), ErrorKind::Validation));
  }
  core->set_name(VK_OBJECT_TYPE_SHADER_MODULE, std::uint64_t(module->module), desc.label);
  return ShaderModule(std::move(module));
}

// The create-info structs below are locals that point to one another and to the vectors, so they
// all have to stay alive and unmoved until vkCreateGraphicsPipelines returns.
Result<RenderPipeline> Device::create_render_pipeline(const RenderPipelineDesc& desc) const {
  const std::shared_ptr<DeviceCore>& core = impl_->core;
  auto fail = [&](std::string_view why) {
    return std::unexpected(validation_error(fmt::format("render pipeline \"{}\": {}", desc.label, why)));
  };
  // The null checks come before the impl() calls below, which are dereferenced without another
  // test.
  if (!desc.layout) return fail("no layout");
  if (!desc.vertex.module) return fail("no vertex shader");
  if (desc.fragment && !desc.fragment->module) return fail("no fragment shader");
  if (!desc.fragment && !desc.depth_stencil) return fail("neither a fragment stage nor a depth target");
  if (desc.sample_count != 1 && desc.sample_count != 4) return fail("the sample count is not 1 or 4");
  if (desc.depth_stencil && !is_depth(desc.depth_stencil->format))
    return fail("the depth format is not a depth format");

  // Both entries get their structure type, but without a fragment stage the second stays unused
  // because stageCount is then 1.
  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = desc.vertex.module.impl()->module;
  stages[0].pName = "main";
  if (desc.fragment) {
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = desc.fragment->module.impl()->module;
    stages[1].pName = "main";
  }

  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  // The index in the list is the Vulkan binding number, and each attribute carries it. A layout
  // without attributes still takes up its slot, so later buffers keep their numbers.
  for (std::uint32_t slot = 0; slot < desc.vertex.buffers.size(); ++slot) {
    const VertexBufferLayout& buffer = desc.vertex.buffers[slot];
    bindings.push_back(
        {slot, std::uint32_t(buffer.array_stride),
         buffer.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
    for (const VertexAttribute& attribute : buffer.attributes) {
      attributes.push_back(
          {attribute.shader_location, slot, detail::to_vk(attribute.format), std::uint32_t(attribute.offset)});
    }
  }
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertex_input.vertexBindingDescriptionCount = std::uint32_t(bindings.size());
  vertex_input.pVertexBindingDescriptions = bindings.data();
  vertex_input.vertexAttributeDescriptionCount = std::uint32_t(attributes.size());
  vertex_input.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = desc.topology == PrimitiveTopology::TriangleStrip ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP
                                                                        : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

  // Only the counts are given; the rectangles are dynamic state and have to be set while
  // recording, before a draw.
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;

  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  // Vulkan demands 1.0 here unless wide lines are enabled, even though only triangles are drawn;
  // the zero left by initialisation would be invalid.
  raster.lineWidth = 1.0f;

  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // Vulkan's sample count bits have the value of the count itself (1 is 0x1, 4 is 0x4), so the
  // checked number can be cast.
  multisample.rasterizationSamples = VkSampleCountFlagBits(desc.sample_count);

  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  if (desc.depth_stencil) {
    const DepthStencilState& state = *desc.depth_stencil;
    // Vulkan writes depth only while the depth test is enabled, so a pipeline that writes
    // unconditionally needs the test too, with a compare function that always passes.
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = state.depth_write_enabled;
    depth.depthCompareOp = detail::to_vk(state.depth_compare);
    // A clamp alone has nothing to limit, so it does not enable the bias.
    if (state.depth_bias != 0 || state.depth_bias_slope_scale != 0) {
      raster.depthBiasEnable = VK_TRUE;
      raster.depthBiasConstantFactor = float(state.depth_bias);
      raster.depthBiasSlopeFactor = state.depth_bias_slope_scale;
      raster.depthBiasClamp = state.depth_bias_clamp;
    }
  }

  // Entry i of the blend states and of both format lists describes colour attachment i; they are
  // filled together to keep the indices equal.
  std::vector<VkPipelineColorBlendAttachmentState> blends;
  std::vector<VkFormat> color_formats;
  auto pipeline = std::make_shared<detail::RenderPipelineImpl>();
  if (desc.fragment) {
    for (const ColorTargetState& target : desc.fragment->targets) {
      if (is_depth(target.format)) return fail("a colour target has a depth format");
      blends.push_back(blend_of(target));
      color_formats.push_back(detail::to_vk(target.format));
      pipeline->color_formats.push_back(target.format);
    }
  }
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = std::uint32_t(blends.size());
  blend.pAttachments = blends.data();

  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;

  // Stands in for a render pass object (dynamic rendering): the pipeline is tied to attachment
  // formats, and an undefined depth format means that it has no depth attachment.
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = std::uint32_t(color_formats.size());
  rendering.pColorAttachmentFormats = color_formats.data();
  rendering.depthAttachmentFormat =
      desc.depth_stencil ? detail::to_vk(desc.depth_stencil->format) : VK_FORMAT_UNDEFINED;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = desc.fragment ? 2 : 1;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = desc.depth_stencil ? &depth : nullptr;
  info.pColorBlendState = desc.fragment ? &blend : nullptr;
  info.pDynamicState = &dynamic;
  info.layout = desc.layout.impl()->layout;

  pipeline->core = core;
  // A VkPipeline cannot be asked for these properties later, so they are recorded beside it.
  pipeline->layout = desc.layout.impl();
  pipeline->label = desc.label;
  pipeline->vertex_buffer_count = std::uint32_t(desc.vertex.buffers.size());
  if (desc.depth_stencil) pipeline->depth_format = desc.depth_stencil->format;
  pipeline->sample_count = desc.sample_count;
  if (VkResult r = vkCreateGraphicsPipelines(core->device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline->pipeline);
      r != VK_SUCCESS) {
    return std::unexpected(
        vk_error(r, fmt::format("failed to create render pipeline \"{}\"", desc.label), ErrorKind::Validation));
  }
  core->set_name(VK_OBJECT_TYPE_PIPELINE, std::uint64_t(pipeline->pipeline), desc.label);
  return RenderPipeline(std::move(pipeline));
}

}  // namespace kgpu
