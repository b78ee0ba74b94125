#pragma once

// The window's Settings, Download and configuration dialogs: the one that the
// state's open dialog names exists while it is open, in the dialog layer.

#include <memory>

namespace kivo::gui {

class AndroidConfigDialog;
class DevtoolApp;
class DownloadDialog;
class EngineConfigDialog;
class OverlayLayers;
class RuntimeConfigDialog;
class SettingsDialog;

class DialogViews {
 public:
  DialogViews(DevtoolApp& app, OverlayLayers& layers);
  ~DialogViews();
  DialogViews(const DialogViews&) = delete;
  DialogViews& operator=(const DialogViews&) = delete;
  // Open, close or sync the dialogs to the state.
  void sync();

  SettingsDialog* settings() const { return m_settings.get(); }
  EngineConfigDialog* engine_config() const { return m_engine.get(); }
  AndroidConfigDialog* android_config() const { return m_android.get(); }
  RuntimeConfigDialog* runtime_config() const { return m_runtime.get(); }
  DownloadDialog* download() const { return m_download.get(); }

 private:
  DevtoolApp& m_app;
  OverlayLayers& m_layers;
  std::unique_ptr<SettingsDialog> m_settings;
  std::unique_ptr<EngineConfigDialog> m_engine;
  std::unique_ptr<AndroidConfigDialog> m_android;
  std::unique_ptr<RuntimeConfigDialog> m_runtime;
  std::unique_ptr<DownloadDialog> m_download;
};

}  // namespace kivo::gui
