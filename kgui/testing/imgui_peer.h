#pragma once

// ImGuiPeer: the benchmarks' headless Dear ImGui: a context with a display of the given size, 60 frames a
// second, no settings file and its font atlas built, so that NewFrame / Render build draw data without a renderer. Only
// benchmark sources include it (they link ImGui).
//
//   const kgui::testing::ImGuiPeer peer(ImVec2(300, 600));
//   ImGui::NewFrame(); ...; ImGui::Render();

#include <imgui.h>

namespace kgui::testing {

struct ImGuiPeer {
  explicit ImGuiPeer(ImVec2 display) : context(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60;
    io.IniFilename = nullptr;  // no window settings written beside the benchmark
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~ImGuiPeer() { ImGui::DestroyContext(context); }
  ImGuiPeer(const ImGuiPeer&) = delete;
  ImGuiPeer& operator=(const ImGuiPeer&) = delete;

  ImGuiContext* context;
};

}  // namespace kgui::testing
