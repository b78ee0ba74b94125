/*
 * Holds the dialogs' captions as compile-time pairs that tr() resolves when a widget is built or
 * synced. tr() returns the English half for Locale::en_us and the Chinese half for any other
 * locale, so both halves must be filled. The views point at string literals and stay valid for the
 * whole run. None of the texts has a {} placeholder, so plain tr() is enough and tr_format() is
 * not needed.
 */
#pragma once

// The texts of the Settings, Download, Engine, Android and Runtime configuration dialogs.

#include "gui/base/texts.hpp"

namespace kivo::gui::dialog_texts {

// Shared by several dialogs: the Android and Download footers both use it, so a new wording shows
// up in each.
inline constexpr Text cancel{"Cancel", "取消"};
inline constexpr Text save{"Save", "保存"};

// Settings
inline constexpr Text settings_title{"Settings", "设置"};
inline constexpr Text theme{"Theme", "主题"};
inline constexpr Text language{"Language", "界面语言"};
inline constexpr Text done{"Done", "完成"};
inline constexpr Text theme_system{"System", "跟随系统"};

// Download Engine Version
inline constexpr Text download_title{"Download Engine Version", "下载引擎版本"};
// This text and the next share one label of the Download dialog: this one shows while the engine
// is busy, the other when it is idle and no channel is known.
inline constexpr Text fetching_manifest{"Fetching remote manifest...", "正在拉取远端版本清单…"};
inline constexpr Text load_manifest_prompt{"Load remote manifest to select version and platforms.",
                                           "请先拉取远端清单以选择版本与平台。"};
// Captions two buttons, the one beside the prompt and the one in the channel header; both start
// the same fetch.
inline constexpr Text refresh_manifest{"Refresh Manifest", "刷新清单"};
inline constexpr Text engine_channel{"Engine Channel", "引擎渠道"};
inline constexpr Text version{"Version", "版本"};
inline constexpr Text platforms{"Platforms", "目标平台"};
inline constexpr Text download{"Download", "下载"};

// Engine Configuration
inline constexpr Text engine_config_title{"Engine Configuration", "引擎配置"};
inline constexpr Text engine_advanced{"Advanced Source (CDN / Pin Version)", "高级源配置（CDN / 锁定版本）"};
inline constexpr Text cdn_url{"CDN URL", "CDN URL"};
// The halves say different things: the Chinese one adds that an empty field means an automatic
// choice.
inline constexpr Text pin_version{"Pin Version (optional)", "锁定版本（留空自动）"};

// Android Configuration
inline constexpr Text android_config_title{"Android Configuration", "Android 工程配置"};
inline constexpr Text application_info{"Application Info", "应用信息"};
// Same English as runtime_app_name below, but the Chinese differs, so the two cannot be merged
// into one constant.
inline constexpr Text android_app_name{"App Name", "应用名称"};
// Identical in both locales; the term is left untranslated.
inline constexpr Text application_id{"Application ID", "Application ID"};
inline constexpr Text version_name{"Version Name", "版本名 (versionName)"};
inline constexpr Text version_code{"Version Code", "版本码 (versionCode)"};
inline constexpr Text orientation{"Orientation", "屏幕方向"};
// Label of the disclosure row that folds the five fields below.
inline constexpr Text android_advanced{"Icon & Release Signing (Advanced)", "图标与发布签名（高级）"};
// The Chinese half says that the path is relative, as does the one for the keystore; the English
// halves do not.
inline constexpr Text icon_path{"Icon PNG Path", "图标 PNG 相对路径"};
inline constexpr Text icon_background{"Icon Background (#RRGGBB)", "图标背景色 (#RRGGBB)"};
// Only the Chinese half names the range 0.0–0.5, so a changed range has to be changed here too.
inline constexpr Text foreground_padding{"Foreground Padding", "前景留白 (0.0–0.5)"};
inline constexpr Text keystore_path{"Keystore Path", "Keystore 相对路径"};
inline constexpr Text key_alias{"Key Alias", "签名密钥别名"};

// Runtime Configuration
inline constexpr Text runtime_config_title{"Runtime Configuration", "运行时配置"};
inline constexpr Text window_basics{"Window & Basics", "窗口与基础"};
inline constexpr Text window_title{"Window Title", "窗口标题"};
inline constexpr Text runtime_app_name{"App Name", "应用标识名"};
inline constexpr Text window_size{"Window Size", "窗口尺寸"};
inline constexpr Text stage_size{"Stage Size", "舞台尺寸"};
inline constexpr Text window_state{"Window State", "初始窗口状态"};
inline constexpr Text resizable_window{"Resizable Window", "允许缩放窗口"};
inline constexpr Text background_color{"Background Color", "背景色"};
inline constexpr Text fonts{"Fonts", "字体配置"};
inline constexpr Text add_font{"Add Font", "添加字体"};
inline constexpr Text multi_res_assets{"Multi-Res Assets", "多分辨率资源"};
inline constexpr Text multi_res_mode{"Multi-Res Mode", "多分辨率模式"};
inline constexpr Text fixed_scale{"Fixed Scale", "固定倍率"};
// The comma as separator is mentioned in the Chinese half alone.
inline constexpr Text candidate_scales{"Candidate Scales", "候选倍率（逗号分隔）"};
inline constexpr Text selection_policy{"Selection Policy", "选图策略"};
inline constexpr Text features_platform{"Features & Platform", "特性与平台"};
// Both halves carry the name of the setting, as the mipmap text does, so a renamed setting touches
// both languages.
inline constexpr Text msaa{"MSAA (enableMSAA)", "MSAA (enableMSAA)"};
inline constexpr Text mipmaps{"Mipmaps (enableMipmaps)", "Mipmaps (enableMipmaps)"};
inline constexpr Text enable_gamepads{"Enable Gamepads", "启用手柄"};
inline constexpr Text skip_splash{"Skip Splash", "跳过启动页"};
inline constexpr Text show_fps{"Show FPS", "显示 FPS"};
inline constexpr Text steam_integration{"Steam Integration", "Steam 集成"};
inline constexpr Text steam_app_id{"Steam App ID", "Steam App ID"};
inline constexpr Text require_steam{"Require Steam", "强制要求 Steam"};
inline constexpr Text restart_through_client{"Restart Through Client", "通过客户端重启"};
inline constexpr Text custom_cursor{"Custom Cursor", "自定义光标"};
inline constexpr Text add_state{"Add State", "添加状态"};
inline constexpr Text runtime_advanced{"Advanced Rendering & Entry", "高级渲染与入口设置"};
inline constexpr Text entry_script{"Entry Script", "入口脚本"};
// The Chinese half shows the key in brackets, which tells it apart from the entry script above.
inline constexpr Text entry_redirect{"Entry Redirect", "入口重定向 (entry)"};
inline constexpr Text autorun_mode{"Autorun Mode", "自动运行模式"};
inline constexpr Text rendering_backend{"Rendering Backend", "渲染后端"};
inline constexpr Text present_mode{"Present Mode", "垂直同步模式"};
inline constexpr Text max_frame_latency{"Max Frame Latency", "最大帧延迟"};
inline constexpr Text custom_params{"Custom Params", "透传参数 (params)"};
inline constexpr Text font_auto{"Auto", "自动"};

}  // namespace kivo::gui::dialog_texts
