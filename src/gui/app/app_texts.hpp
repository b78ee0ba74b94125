#pragma once

// The bilingual texts of the application core and the main window.

#include "gui/base/texts.hpp"

namespace kivo::gui::texts {

inline constexpr Text status_ready{"Ready", "就绪"};
inline constexpr Text project_missing{"Project directory not found or missing index.json; removed from list: {}",
                                      "工程目录不存在或缺少 index.json，已从列表移除：{}"};
inline constexpr Text window_title{"Kivo Devtool", "Kivo开发工具"};

// The tab bar and the project menu.
inline constexpr Text select_project{"Select Project", "选择工程"};
inline constexpr Text recent_projects{"Recent Projects", "最近工程"};
inline constexpr Text new_project{"New Project", "新建工程"};
inline constexpr Text open_existing_project{"Open Existing Project", "打开已有工程"};
inline constexpr Text settings{"Settings", "设置"};
inline constexpr Text tab_development{"Development", "开发"};
inline constexpr Text tab_debug{"Debug", "调试"};
inline constexpr Text tab_engine{"Engine", "引擎"};
inline constexpr Text tab_package{"Package", "打包"};

// The task panel, the drawer and the status bar.
inline constexpr Text cancel_task{"Cancel Task", "取消任务"};
inline constexpr Text task_output{"Task Output", "任务输出"};
inline constexpr Text clear{"Clear", "清空"};
inline constexpr Text tasks_and_output{"Tasks & Output", "任务与输出"};

// The New Project dialog.
inline constexpr Text project_name{"Project Name", "工程名称"};
inline constexpr Text parent_directory{"Parent Directory", "父目录"};
inline constexpr Text browse{"Browse", "选择目录"};
inline constexpr Text cancel{"Cancel", "取消"};
inline constexpr Text create_project{"Create Project", "创建工程"};

}  // namespace kivo::gui::texts
