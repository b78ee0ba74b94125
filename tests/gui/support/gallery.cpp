/*
 * Builds one window with cards of toolkit widgets in a grid, two to a row, and keeps pointers to
 * those that follow the state. A caller changes the GalleryState and then calls sync(), which
 * pushes texts, placeholders, switch positions, progress and select options into the widgets
 * already there. Nothing is rebuilt, so sync() relies on the positions the constructor gave to
 * inputs, bars and texts. Widgets belong to their Qt parents, while the log and input models are
 * shared pointers held here as well.
 */
#include "support/gallery.hpp"

#include <string>

#include <QGridLayout>
#include <QVBoxLayout>

#include "gui/base/texts.hpp"
#include "gui/ui/box.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/element.hpp"
#include "gui/ui/log_list.hpp"
#include "gui/ui/overlay.hpp"
#include "gui/ui/select.hpp"
#include "gui/ui/switch.hpp"
#include "gui/ui/text_input.hpp"
#include "gui/ui/text_input_view.hpp"

namespace kivo::test {

using namespace kivo::gui;

namespace {

// The gallery's own texts.
const Text k_texts[] = {
    {"Buttons", "按钮"},           {"Start", "启动"},        {"Cancel", "取消"},
    {"Stop", "停止"},              {"More", "更多"},         {"Inputs", "输入框"},
    {"Toggles and status", "开关与状态"}, {"Compress assets", "压缩资源"}, {"Video decoder", "视频解码器"},
    {"Dropdowns", "下拉菜单"},     {"Platform", "平台"},     {"Desktop", "桌面"},
    {"Browser", "浏览器"},         {"Log", "日志"},          {"Engine ready", "引擎已就绪"},
    {"Icons", "图标"},             {"Running", "运行中"},    {"Inset panel: long content shrinks the card", "内嵌面板：内容过长时卡片可收缩"},
};

// `index` is a position in k_texts, and the constructor passes these positions as bare numbers.
// Inserting or moving an entry shifts them all: 0 is "Buttons", 5 "Inputs", 13 "Log", 17 the inset
// panel's text. New entries belong at the end.
std::string text(int index, Locale locale) { return std::string(tr(k_texts[index], locale)); }

}  // namespace

Gallery::Gallery(GalleryState state)
    : m_state(state),
      m_window(std::make_unique<QWidget>()),
      m_log(std::make_shared<LogListView>(state.locale)),
      m_empty_log(std::make_shared<LogListView>(state.locale)) {
  install_text_input_key_bindings();
  QWidget* root = m_window.get();
  root->setObjectName("gallery");
  root->resize(980, 760);
  root->setAutoFillBackground(true);
  auto* grid = new QGridLayout(root);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setSpacing(12);
  // Made before any card because the select further down needs the popup layer when it is
  // constructed.
  m_layers = std::make_unique<OverlayLayers>(root);
  // Creates a label and remembers it with its text index, so that sync() can set it again in
  // another language.
  auto label = [&](int index, int size, int weight = 400) {
    auto* l = new TextLabel(text(index, m_state.locale), size, weight);
    m_texts.push_back({l, index});
    return l;
  };
  // Adds a titled card to the grid. The title label is made inside build_card_header, so it is
  // looked up afterwards; the first TextLabel found under the header is taken as the title, which
  // matters when `trailing` holds a label too.
  auto card = [&](int title, QWidget* trailing, int row, int column) {
    Box* c = build_card();
    Box* header = build_card_header(text(title, m_state.locale), trailing);
    m_texts.push_back({header->findChild<TextLabel*>(), title});
    c->add(header);
    grid->addWidget(c, row, column);
    return c;
  };

  // Buttons in every variant and size, icon buttons.
  Box* buttons = card(0, build_status_badge("v1.2.0"), 0, 0);
  const ButtonVariant variants[] = {ButtonVariant::primary, ButtonVariant::secondary, ButtonVariant::destructive,
                                    ButtonVariant::ghost};
  // Runs parallel to `variants`: primary shows text 1 "Start", secondary 2 "Cancel", destructive 3
  // "Stop", ghost 4 "More". Both arrays must keep the same length as the loop's bound of 4.
  const int variant_text[] = {1, 2, 3, 4};
  for (ButtonSize size : {ButtonSize::medium, ButtonSize::small}) {
    Box* row = build_card_row();
    Box* group = new Box(Box::Direction::row, BoxStyle{});
    group->set_gap(8);
    for (int v = 0; v < 4; ++v) {
      // The id comes from the variant alone, so the medium and the small button share it. A search
      // for the first match meets the medium one, which is built first.
      Box* b = build_button("btn-" + std::string(variant_name(variants[v])), text(variant_text[v], m_state.locale),
                            variants[v], size);
      m_texts.push_back({b->findChild<TextLabel*>(), variant_text[v]});
      b->set_on_click([] {});
      group->add(b);
    }
    row->add(group);
    row->add(build_icon_button("btn-close", Icon::x));
    buttons->add(row);
  }
  Box* icons = build_card_row();
  Box* icon_group = new Box(Box::Direction::row, BoxStyle{});
  icon_group->set_gap(6);
  // Icons are made from their numeric values 1 to 15; value 0 is left out. Changing the enum's
  // order or length changes what this row shows.
  for (int i = 1; i <= 15; ++i) icon_group->add(build_icon(static_cast<Icon>(i), 16, Slot::foreground));
  icons->add(label(15, 12));
  icons->add(icon_group);
  buttons->add(icons);

  // Text inputs: placeholder, selection, composition, masked.
  Box* inputs = card(5, nullptr, 0, 1);
  // The order of these calls fixes each input's place in m_inputs. sync() gives placeholders to
  // numbers 0 and 4, so a new input should go after the existing five.
  auto add_input = [&](std::shared_ptr<TextInput> input) {
    m_inputs.push_back(input);
    auto* view = new TextInputView(input);
    inputs->add(view);
    inputs->add_spacing(6);
    return view;
  };
  add_input(std::make_shared<TextInput>("", ""));
  auto selected = std::make_shared<TextInput>("你好, world", "");
  selected->move_to(0);
  selected->select_to(6);
  add_input(selected);
  auto composing = std::make_shared<TextInput>("kivo ", "");
  // The range counts UTF-16 units: 中文 is two of them, so {2, 2} is an empty range just behind the
  // composed text, although the text takes six bytes in UTF-8.
  composing->replace_range_and_mark(std::nullopt, "中文", Utf16Range{2, 2});
  add_input(composing);
  add_input(std::make_shared<TextInput>("secret", "", true));
  add_input(std::make_shared<TextInput>("", "", true));

  // Switches, dots, progress bars.
  Box* toggles = card(6, nullptr, 1, 0);
  m_compress = new Switch("toggle-compress", m_state.compress);
  m_video = new Switch("toggle-video", m_state.video);
  // Pairs each switch with its label's text: 7 is "Compress assets", 8 "Video decoder".
  for (auto [sw, index] : {std::pair{m_compress, 7}, std::pair{m_video, 8}}) {
    Box* row = build_card_row();
    row->add(label(index, 13));
    row->add(sw);
    toggles->add(row);
  }
  Box* dots = build_card_row();
  Box* dot_group = new Box(Box::Direction::row, BoxStyle{});
  dot_group->set_gap(10);
  dot_group->set_centred(true);
  for (Slot s : {Slot::info, Slot::success, Slot::destructive}) dot_group->add(build_pulsing_status_dot("dot-anim", s));
  dot_group->add(label(16, 12));
  dots->add(dot_group);
  dots->add(build_status_badge("3 / 5"));
  toggles->add(dots);
  // 0 and 1.5 are the edge cases, an empty bar and a fraction beyond full, and they stay as built.
  // The middle bar becomes m_bars[1], whose 0.4 is replaced by the state's progress in sync().
  for (float f : {0.0f, 0.4f, 1.5f}) {
    ProgressBar* bar = build_progress_bar(f);
    m_bars.push_back(bar);
    toggles->add(bar);
    toggles->add_spacing(6);
  }
  Box* inset = build_inset_panel();
  auto* inset_text = label(17, 12);
  inset->add(inset_text);
  toggles->add(inset);

  // A dropdown panel drawn in place, and a select with its popup in the overlay layer.
  Box* dropdowns = card(9, nullptr, 1, 1);
  Box* panel = build_dropdown_panel("popover-run-mode", 200);
  panel->add(build_dropdown_section_label(text(10, m_state.locale)));
  panel->add(build_dropdown_option("run-opt", 0, text(11, m_state.locale), true));
  panel->add(build_dropdown_option("run-opt", 1, text(12, m_state.locale), false));
  panel->add(build_dropdown_separator());
  // The name is the same in both languages, so it has no entry in k_texts.
  panel->add(build_dropdown_option("run-opt", 2, "Android", false));
  auto* panel_row = new Box(Box::Direction::row, BoxStyle{});
  panel_row->set_gap(16);
  panel_row->add(panel);
  // Without an alignment the row would stretch the panel to the height of the taller select
  // column.
  panel_row->box_layout()->setAlignment(panel, Qt::AlignTop);
  m_select = new Select("pack-plat-select", 150, false, m_layers->popup_layer());
  auto* select_column = new QWidget;
  // The select is placed in this column by parent only, without a layout, so the column has no
  // size hint of its own and needs a fixed size to keep its room in the row.
  select_column->setFixedSize(160, 150);
  m_select->setParent(select_column);
  panel_row->add(select_column);
  dropdowns->add(panel_row);

  // Log lists: one with lines, one empty.
  Box* log = card(13, nullptr, 2, 0);
  m_log_widget = new LogListWidget(m_log);
  m_log_widget->setFixedHeight(110);
  log->add(m_log_widget);
  m_log->push_line({"Opening project...", 0, LogLevel::info});
  m_log->push_line({"Engine download completed.", 3, LogLevel::success});
  m_log->push_line({"Open a project first.", 0, LogLevel::warn});
  m_log->push_line({"Operation cancelled.", 3, LogLevel::error});
  // A line with empty text, to show how the list draws a row without content.
  m_log->push_line({"", 0, LogLevel::info});
  Box* empty = card(13, nullptr, 2, 1);
  auto* empty_widget = new LogListWidget(m_empty_log);
  // Both lists are of the same widget class; the name lets a test find the empty one.
  empty_widget->setObjectName("empty-log-list");
  empty_widget->setFixedHeight(110);
  empty->add(empty_widget);

  // Fills in what was built blank, such as the placeholders and the select's options. It must come
  // last, since it reads m_inputs[4], m_bars[1] and m_select.
  sync();
}

// Defined here because the header only forward-declares OverlayLayers, and unique_ptr needs the
// full type to delete it.
Gallery::~Gallery() = default;

void Gallery::sync() {
  const Locale locale = m_state.locale;
  QPalette palette = m_window->palette();
  // The root fills its own background from this palette role, so a changed theme reaches the
  // window's backdrop at the next sync().
  palette.setColor(QPalette::Window, theme_color(Slot::background));
  m_window->setPalette(palette);
  for (auto [label, index] : m_texts) label->set_text(text(index, locale));
  m_inputs[0]->set_js_eval_placeholder(locale);
  m_inputs[4]->set_signing_password_placeholder(locale);
  m_log->set_empty_text_for_locale(locale);
  m_empty_log->set_empty_text_for_locale(locale);
  m_compress->set_checked(m_state.compress);
  m_video->set_checked(m_state.video);
  m_bars[1]->set_fraction(m_state.progress);
  std::vector<SelectOption> options;
  const std::string labels[] = {text(11, locale), text(12, locale), "Android"};
  // Exactly one option is marked as chosen. With selected_platform 1 that is "Browser", which is
  // also the text handed to the select below. The value indexes `labels`, so it must stay within 0
  // to 2.
  for (int i = 0; i < 3; ++i) options.push_back({labels[i], i == m_state.selected_platform, {}});
  m_select->sync(labels[m_state.selected_platform], m_state.select_open, "pack-desk-plat", options);
  m_window->update();
}

}  // namespace kivo::test
