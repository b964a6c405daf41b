#pragma once

// The GPU layer: a WebGPU-shaped API over Vulkan 1.3.

#include "kgpu/binding.h"
#include "kgpu/command.h"
#include "kgpu/device.h"
#include "kgpu/error.h"
#include "kgpu/instance.h"
#include "kgpu/pipeline.h"
#include "kgpu/resources.h"
#include "kgpu/surface.h"
#include "kgpu/types.h"
