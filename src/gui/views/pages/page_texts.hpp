/*
 * Holds the pages' labels as compile-time pairs, English first and Chinese second, from which
 * gui::tr picks by locale. Entries with {} are patterns filled by position, so both halves of a
 * pair need the same placeholders in the same order. Many names, such as edit, copy and format,
 * are very general, so code reaches them through the texts::pages qualifier. Because they are
 * inline constexpr, several source files can include the header and still share one object per
 * label.
 */
#pragma once

// The bilingual texts of the four workspace pages.

#include "gui/base/texts.hpp"

namespace kivo::gui::texts::pages {

// Development page.
inline constexpr Text select_project{"Select Project", "选择工程"};
inline constexpr Text open_existing_project{"Open Existing Project", "打开已有工程"};
inline constexpr Text new_project{"New Project", "新建工程"};
inline constexpr Text open_folder{"Open Folder", "打开文件夹"};
inline constexpr Text stop_run{"Stop Run", "停止运行"};
inline constexpr Text browser_run{"Browser Run", "浏览器运行"};
inline constexpr Text desktop_run{"Desktop Run", "桌面运行"};
// The file name is not translated, so both halves are equal. With "Runtime Config" for the
// placeholder it reads "Runtime Config (index.json)".
inline constexpr Text runtime_config_title{"{} (index.json)", "{} (index.json)"};
inline constexpr Text runtime_config{"Runtime Config", "运行时配置"};
inline constexpr Text edit{"Edit", "编辑"};
inline constexpr Text window_title{"Window Title", "窗口标题"};
inline constexpr Text app_name{"App Name", "应用标识名"};
inline constexpr Text window_size{"Window Size", "窗口尺寸"};
inline constexpr Text stage_size{"Stage Size", "舞台尺寸"};
inline constexpr Text framework{"Framework", "框架"};
inline constexpr Text multi_res_assets{"Multi-Res Assets", "多分辨率资源"};
inline constexpr Text recheck{"Recheck", "重新检查"};
inline constexpr Text check_passed{"Check passed", "检查通过"};
// Takes three counts in this order. 2, 0 and 1 give "Issues: off_unused=2, unused_scales=0,
// missing_base=1"; moving a phrase in one language alone would pair it with the wrong count.
inline constexpr Text multi_res_issues{"Issues: off_unused={}, unused_scales={}, missing_base={}",
                                       "发现异常：未启用变体 {}、未声明倍率 {}、缺失基准图 {}"};
inline constexpr Text schema{"Schema", "Schema"};
inline constexpr Text scenario_commands{"Scenario Commands", "剧情命令"};
inline constexpr Text game_ui{"Game UI", "游戏 UI"};
inline constexpr Text generate{"Generate", "生成"};

// Environment card.
inline constexpr Text environment{"Environment", "开发环境"};
// Also the last row of the tool launcher's menu, so new wording shows in both places.
inline constexpr Text redetect{"Re-detect", "重新检测"};
inline constexpr Text node_system{"System", "系统"};
inline constexpr Text node_managed{"Managed", "托管"};
inline constexpr Text not_found{"Not found", "未找到"};
inline constexpr Text found{"Found", "已找到"};
inline constexpr Text package_manager{"Package Manager", "工程包管理器"};
inline constexpr Text dev_stopped{"Stopped", "未运行"};
// Goes with the pulsing dot, which dev_server_row asks for while the server starts.
inline constexpr Text dev_starting{"Starting...", "启动中…"};
inline constexpr Text start{"Start", "启动"};
inline constexpr Text stop{"Stop", "停止"};
inline constexpr Text install_dependencies{"Install Dependencies", "安装/重装依赖"};
// Offered for a managed Node.js only, not for a system one.
inline constexpr Text uninstall_node{"Uninstall Node LTS", "卸载 Node LTS"};
inline constexpr Text install_node{"Install Node LTS", "安装 Node LTS"};

// Tool launcher.
inline constexpr Text open_in{"Open in {}", "用 {} 打开"};
// Used twice: as the launcher button's label and as the text row of a menu without tools.
inline constexpr Text no_tool{"No Tool Detected", "未检测到可用工具"};
// These three captions head the menu's sections in this order; a category without tools gets no
// caption.
inline constexpr Text editors{"Editors", "编辑器"};
inline constexpr Text terminals{"Terminals", "终端"};
inline constexpr Text ai_tools{"AI Tools", "AI 工具"};

// Engine page.
inline constexpr Text engine{"Engine", "引擎"};
inline constexpr Text update_to_latest{"Update to Latest", "更新至最新"};
inline constexpr Text download_version{"Download Version", "下载版本"};
// This entry, active and current are close in English but differ in Chinese, so one cannot stand
// in for another.
inline constexpr Text current_active{"Current Active", "当前使用"};
inline constexpr Text active{"Active", "已激活"};
inline constexpr Text engine_channel{"Engine Channel", "引擎渠道"};
inline constexpr Text configure{"Configure", "配置"};
inline constexpr Text local_versions{"Local Versions", "本地版本"};
inline constexpr Text no_local_versions{"No local engine versions downloaded yet.", "尚未下载任何本地引擎版本。"};
inline constexpr Text current{"Current", "当前版本"};
// The bare word switch is a C++ keyword and cannot name a constant.
inline constexpr Text switch_version{"Switch", "切换"};

// Debug page.
inline constexpr Text debug{"Debug", "调试"};
inline constexpr Text start_session{"Start Session", "启动会话"};
inline constexpr Text stop_session{"Stop Session", "停止会话"};
inline constexpr Text session{"Session", "会话模式"};
// The Chinese halves of the session modes are not literal: Native reads as "desktop engine" and
// Attach as "attach an external process".
inline constexpr Text mode_native{"Native", "桌面引擎"};
inline constexpr Text mode_web{"Web", "Web 引擎"};
inline constexpr Text mode_attach{"Attach", "附加外部进程"};
inline constexpr Text headless{"Headless", "无窗口模式"};
inline constexpr Text windowed{"Windowed", "显示窗口"};
inline constexpr Text refresh_tree{"Refresh Tree", "刷新节点树"};
inline constexpr Text screenshot{"Screenshot", "舞台截图"};
inline constexpr Text fetch_logs{"Fetch Logs", "拉取引擎日志"};
inline constexpr Text copy{"Copy", "复制"};
inline constexpr Text node_tree{"Node Tree", "节点树"};
// Both halves quote the label of refresh_tree, so a change there has to be repeated here.
inline constexpr Text tree_hint{"Start a session and click Refresh Tree.", "启动会话后点击「刷新节点树」查看舞台节点。"};
inline constexpr Text props_and_eval{"Node Properties & Eval", "节点属性与表达式求值"};
inline constexpr Text eval{"Eval", "执行"};
// The Chinese half says the tree is on the left, so it also depends on the page's layout.
inline constexpr Text props_placeholder{"Select a node in the tree to inspect its properties.",
                                        "在左侧节点树中选择节点以查看属性 JSON。"};
inline constexpr Text no_eval_result{"No evaluation result yet.", "尚未执行表达式。"};
inline constexpr Text save_shot{"Save", "保存图片"};
inline constexpr Text engine_logs{"Engine Logs", "引擎日志"};
// For display only. The filter value stays "ALL" from k_log_levels, which log_level_matches
// compares with, so the translated text must not be passed as a filter.
inline constexpr Text level_all{"ALL", "全部"};

// Package page.
inline constexpr Text package{"Package", "打包"};
inline constexpr Text start_package{"Start Package", "开始打包"};
inline constexpr Text packaging_complete{"Packaging Complete", "打包完成"};
inline constexpr Text open_output_folder{"Open Output Folder", "打开输出目录"};
inline constexpr Text export_target{"Export Target", "导出目标"};
inline constexpr Text target_desktop{"Desktop", "桌面"};
inline constexpr Text target_desktop_sub{"Windows, macOS, Linux", "Windows、macOS、Linux"};
inline constexpr Text target_web{"Web", "Web"};
inline constexpr Text target_web_sub{"Browser bundle", "浏览器静态包"};
inline constexpr Text target_android{"Android", "Android"};
inline constexpr Text target_android_sub{"APK, AAB, Android project", "APK、AAB、Android 工程"};
// Has the same words as framework above, but names an export target instead of a project row.
inline constexpr Text target_framework{"Framework", "框架"};
inline constexpr Text target_framework_sub{"Kivo Framework ZIP", "Kivo框架 ZIP 包"};
inline constexpr Text options{"Options", "选项"};
// From here to output_directory the labels follow the order of PackRow, one for each option row.
inline constexpr Text platform{"Platform", "目标平台"};
inline constexpr Text format{"Format", "导出格式"};
// Belongs to release-apk and release-aab; the debug APK and the Android project ask for no
// password.
inline constexpr Text signing_password{"Signing Password", "签名密码"};
inline constexpr Text android_configuration{"Android Configuration", "Android 工程配置"};
inline constexpr Text zip_archive{"ZIP Archive", "ZIP 压缩包"};
inline constexpr Text video_decoder{"Video Decoder Plugin", "视频解码插件"};
inline constexpr Text output_format{"Output Format", "输出格式"};
inline constexpr Text output_directory{"Output Directory", "输出目录"};

}  // namespace kivo::gui::texts::pages
