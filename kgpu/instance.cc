/*
 * Sets up the Vulkan instance and chooses the physical device that later becomes a kgpu device.
 * Instance::create fills a shared InstanceCore: the message callback first, since validation can
 * report while the instance is still being created, then the Vulkan instance and, with validation
 * on, the message handler. Instance::request_adapter drops devices that lack the needed version,
 * features or queue family and keeps the best ranked of the rest. The chosen adapter carries the
 * device properties read during that search, and its info and limits are answered from them
 * without asking Vulkan again.
 */
#include "kgpu/instance.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kgpu/internal/core.h"
#include "kgpu/internal/objects.h"
#include "kgpu/internal/vk_util.h"
#include "kgpu/surface.h"

namespace kgpu {

using detail::InstanceCore;
using detail::vk_error;

namespace detail {

// The values are matched to the fields of Limits by position, so a change of order there must be
// repeated here; the two alignments have the same type and a swap would still compile. Vulkan
// gives alignments as 64-bit sizes, and the explicit casts are needed because braces reject a
// narrowing conversion.
Limits adapter_limits(const VkPhysicalDeviceProperties& properties) {
  const VkPhysicalDeviceLimits& l = properties.limits;
  return Limits{l.maxImageDimension2D, l.maxImageArrayLayers, std::uint32_t(l.minUniformBufferOffsetAlignment),
                std::uint32_t(l.minStorageBufferOffsetAlignment)};
}

}  // namespace detail

namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// The user pointer is the InstanceCore given as pUserData. Returning VK_FALSE lets the Vulkan call
// that raised the message carry on.
VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  static_cast<InstanceCore*>(user)->on_validation_message(data->pMessage);
  return VK_FALSE;
}

// A null layer asks for what the Vulkan implementation offers by itself. The first call only gets
// the count, the second fills the array. Names are copied into strings because the property array
// ends with this function.
std::vector<std::string> instance_extensions(const char* layer) {
  std::uint32_t count = 0;
  vkEnumerateInstanceExtensionProperties(layer, &count, nullptr);
  std::vector<VkExtensionProperties> properties(count);
  vkEnumerateInstanceExtensionProperties(layer, &count, properties.data());
  std::vector<std::string> names;
  for (const auto& p : properties) names.emplace_back(p.extensionName);
  return names;
}

bool has_layer(const char* name) {
  std::uint32_t count = 0;
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  // Both names are character arrays, so strcmp compares the text where == would compare addresses.
  return std::ranges::any_of(layers, [&](const VkLayerProperties& l) { return std::strcmp(l.layerName, name) == 0; });
}

DeviceType device_type(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return DeviceType::Cpu;
    // Also takes in device types that Vulkan may add later.
    default: return DeviceType::Other;
  }
}

// Lower is better.
int rank(DeviceType type, PowerPreference preference) {
  static constexpr std::array<DeviceType, 5> kFast = {DeviceType::DiscreteGpu, DeviceType::IntegratedGpu,
                                                      DeviceType::VirtualGpu, DeviceType::Cpu, DeviceType::Other};
  static constexpr std::array<DeviceType, 5> kLowPower = {DeviceType::IntegratedGpu, DeviceType::DiscreteGpu,
                                                          DeviceType::VirtualGpu, DeviceType::Cpu, DeviceType::Other};
  // Only LowPower selects the second order; any other preference, None included, uses the fast
  // one.
  const auto& order = preference == PowerPreference::LowPower ? kLowPower : kFast;
  // The position in the list is the rank: an integrated GPU gets 1 in the fast order and 0 in the
  // low power one. A type missing from the list would get 5, behind all the others.
  return int(std::ranges::find(order, type) - order.begin());
}

bool has_required_features(VkPhysicalDevice physical) {
  VkPhysicalDeviceVulkan13Features features13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceVulkan12Features features12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  features12.pNext = &features13;
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  features.pNext = &features12;
  vkGetPhysicalDeviceFeatures2(physical, &features);
  return features13.dynamicRendering && features13.synchronization2 && features12.timelineSemaphore;
}

}  // namespace

Result<Instance> Instance::create(const InstanceDesc& desc) {
  auto core = std::make_shared<InstanceCore>();
  core->on_validation_message = desc.on_validation_message;
  // An empty std::function throws when called, so a default is put in place before anything can
  // report. It prints with an explicit length because a string_view need not end in a null
  // character.
  if (!core->on_validation_message) {
    core->on_validation_message = [](std::string_view message) {
      std::fprintf(stderr, "kgpu validation: %.*s\n", int(message.size()), message.data());
    };
  }

  std::vector<std::string> available = instance_extensions(nullptr);
  std::vector<const char*> extensions;
  // Window surfaces of the platforms SDL draws on. Wayland only in a Wayland session: drivers try to
  // reach the compositor as soon as the extension is on.
  std::vector<const char*> wanted = {VK_KHR_SURFACE_EXTENSION_NAME, "VK_KHR_xlib_surface", "VK_KHR_xcb_surface"};
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) wanted.push_back("VK_KHR_wayland_surface");
  for (const char* name : wanted) {
    // An extension that is not offered is left out, as asking for it would make vkCreateInstance
    // fail; a system without window support still gets an instance. The pointers stored are those
    // of the literals, not of the strings in available.
    if (std::ranges::find(available, name) != available.end()) extensions.push_back(name);
  }
  // The string_view makes this a comparison of text; two const char pointers would be compared by
  // address.
  core->xcb_surface = std::ranges::find(extensions, std::string_view("VK_KHR_xcb_surface")) != extensions.end();
  std::vector<const char*> layers;
  VkValidationFeatureEnableEXT enabled_checks[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
  VkValidationFeaturesEXT checks{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
  checks.enabledValidationFeatureCount = 1;
  checks.pEnabledValidationFeatures = enabled_checks;
  VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  // Two links reach the instance: the create info points to messenger, and messenger to checks.
  // They are prepared in any case but attached only when validation is on.
  messenger.pNext = &checks;
  messenger.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  messenger.pfnUserCallback = on_debug_message;
  // A raw pointer suffices because the core sits on the heap and keeps its address when the shared
  // pointer is moved into the Instance.
  messenger.pUserData = core.get();
  if (desc.validation) {
    // Tested up front so that the error names the missing layer, instead of passing on a bare
    // Vulkan result code.
    if (!has_layer(kValidationLayer)) {
      return std::unexpected(Error{ErrorKind::InstanceCreation,
                                   fmt::format("the Vulkan validation layer {} is not installed", kValidationLayer)});
    }
    layers.push_back(kValidationLayer);
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
  }

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pEngineName = "kgpu";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  // A handler created after the instance cannot see messages about vkCreateInstance itself;
  // chaining its description here covers that call.
  info.pNext = desc.validation ? &messenger : nullptr;
  info.pApplicationInfo = &app;
  info.enabledLayerCount = std::uint32_t(layers.size());
  info.ppEnabledLayerNames = layers.data();
  info.enabledExtensionCount = std::uint32_t(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  if (VkResult r = vkCreateInstance(&info, nullptr, &core->instance); r != VK_SUCCESS) {
    // The output handle cannot be relied on after a failure, so it is set back to null before the
    // return releases the core.
    core->instance = VK_NULL_HANDLE;
    return std::unexpected(vk_error(r, "failed to create the Vulkan instance", ErrorKind::InstanceCreation));
  }
  if (desc.validation) {
    // The chained check list is meant for instance creation and is not a valid extension of the
    // messenger's own create call.
    messenger.pNext = nullptr;
    // Extension functions are looked up through the instance, which is why this waits until it
    // exists.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(core->instance, "vkCreateDebugUtilsMessengerEXT"));
    if (VkResult r = create(core->instance, &messenger, nullptr, &core->messenger); r != VK_SUCCESS) {
      return std::unexpected(
          vk_error(r, "failed to install the validation message handler", ErrorKind::InstanceCreation));
    }
    // Looked up only with validation on, because the debug utils extension it comes from is
    // enabled only then.
    core->set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vkGetInstanceProcAddr(core->instance, "vkSetDebugUtilsObjectNameEXT"));
  }
  return Instance(std::move(core));
}

// With no devices at all the loop is skipped and the result is AdapterNotFound, the same as when
// every device is turned down.
Result<Adapter> Instance::request_adapter(const AdapterOptions& options) const {
  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(impl_->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> physicals(count);
  vkEnumeratePhysicalDevices(impl_->instance, &count, physicals.data());
  VkSurfaceKHR surface =
      options.compatible_surface != nullptr ? detail::surface_handle(*options.compatible_surface) : VK_NULL_HANDLE;

  // While this is empty best_rank has no meaning, so the comparison below tests best first.
  std::shared_ptr<detail::AdapterImpl> best;
  int best_rank = 0;
  for (VkPhysicalDevice physical : physicals) {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physical, &properties);
    const DeviceType type = device_type(properties.deviceType);
    // The version test stands first and short-circuits, which keeps the feature query away from
    // devices older than 1.3.
    if (properties.apiVersion < VK_API_VERSION_1_3 || !has_required_features(physical)) continue;
    if (options.force_fallback_adapter && type != DeviceType::Cpu) continue;
    std::uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, families.data());
    std::optional<std::uint32_t> family;
    for (std::uint32_t i = 0; i < family_count && !family; ++i) {
      // Starts as true so that without a surface the graphics bit alone decides.
      VkBool32 presents = VK_TRUE;
      if (surface != VK_NULL_HANDLE) vkGetPhysicalDeviceSurfaceSupportKHR(physical, i, surface, &presents);
      // One family has to do both jobs, because the adapter carries a single family index. If
      // family 0 has graphics but cannot present and family 1 can do both, 1 is taken; the loop
      // then stops at that first match.
      if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && presents) family = i;
    }
    if (!family) continue;
    const int r = rank(type, options.power_preference);
    // An equal rank does not replace the earlier find, so of two discrete GPUs the one Vulkan
    // lists first wins.
    if (best && r >= best_rank) continue;
    best = std::make_shared<detail::AdapterImpl>(detail::AdapterImpl{impl_, physical, properties, *family});
    best_rank = r;
  }
  if (!best) {
    // The optional endings repeat what the caller asked for, so a request for a software adapter
    // that presents to a window reads differently from a plain one.
    return std::unexpected(
        Error{ErrorKind::AdapterNotFound,
              fmt::format("no GPU adapter offers Vulkan 1.3 with dynamic rendering, synchronization2 and timeline "
                          "semaphores{}{}",
                          options.force_fallback_adapter ? " in software" : "",
                          surface != VK_NULL_HANDLE ? " and can present to the window" : "")});
  }
  return Adapter(std::move(best));
}

AdapterInfo Adapter::info() const {
  return AdapterInfo{impl_->properties.deviceName, device_type(impl_->properties.deviceType)};
}

Limits Adapter::limits() const { return detail::adapter_limits(impl_->properties); }

}  // namespace kgpu
