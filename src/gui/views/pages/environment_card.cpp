/*
 * Builds a card of status rows once, then refreshes it in place from the app's state. The
 * constructor creates the rows, wires the buttons to DevtoolApp handlers and keeps pointers to the
 * parts that change; most texts start empty. sync(), its last step, passes the app's environment
 * and dev server status through the page_models functions and copies the results into labels, dots
 * and button visibility. The card registers no sync callback here, so a later state change shows
 * up once sync() is called again.
 */
#include "gui/views/pages/environment_card.hpp"

#include <QVBoxLayout>

#include "gui/app/devtool_app.hpp"
#include "gui/ui/builders.hpp"
#include "gui/ui/element.hpp"
#include "gui/views/pages/page_models.hpp"
#include "gui/views/pages/page_parts.hpp"
#include "gui/views/pages/page_texts.hpp"

namespace kivo::gui::pages {

namespace t = texts::pages;

namespace {

// A dot and a 12 px status text side by side.
Box* status_group(StatusIndicator*& dot, TextLabel*& text, const char* pulse_id, int gap) {
  // Hands the new dot and label back through the two reference parameters, so the caller can pass
  // member pointers and sync() can update them later. Both are added to the returned group.
  auto* group = new Box(Box::Direction::row, BoxStyle{});
  group->set_gap(gap);
  group->set_centred(true);
  dot = new StatusIndicator(pulse_id);
  group->add(dot);
  text = new TextLabel({}, 12, 400, Slot::secondary_text);
  text->set_clipped(true);
  group->add(text);
  return group;
}

}  // namespace

// Member pointers have no initial values in the class, so each one must be assigned here before
// the closing sync() call uses it.
EnvironmentCard::EnvironmentCard(DevtoolApp& app, QWidget* parent) : QWidget(parent), m_app(app) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  Box* card = build_card();
  outer->addWidget(card);

  m_redetect = build_button("btn-redetect-env", "", ButtonVariant::secondary, ButtonSize::small);
  m_redetect->set_on_click([this] { m_app.on_redetect_environment_click(); });
  Box* header = build_card_header("", m_redetect);
  // The empty name matches a label of whatever object name, and the search stops at direct
  // children. The title must therefore stay a direct child of the header, or this yields null and
  // sync() fails on it.
  m_title = header->findChild<TextLabel*>(QString(), Qt::FindDirectChildrenOnly);
  card->add(header);

  // Node.js
  Box* node = build_card_row();
  node->setMinimumHeight(46);
  auto* text = new Box(Box::Direction::column, BoxStyle{});
  text->set_gap(2);
  text->setMinimumWidth(0);
  text->add(new TextLabel("Node.js", 13, 500, Slot::foreground));
  m_node_path = new TextLabel({}, 11, 400, Slot::secondary_text);
  m_node_path->set_clipped(true);
  text->add(m_node_path);
  node->add(text, 1);
  node->add(status_group(m_node_dot, m_node_status, "node-dot", 6));
  card->add(node);

  // Package manager
  Box* pm = build_card_row();
  m_pm_label = new TextLabel({}, 13, 400, Slot::secondary_text);
  pm->add(m_pm_label);
  m_pm_value = new TextLabel({}, 13, 400, Slot::foreground);
  m_pm_value->set_clipped(true);
  pm->add(m_pm_value);
  card->add(pm);

  // jiti
  Box* jiti = build_card_row();
  jiti->add(new TextLabel("jiti", 13, 400, Slot::secondary_text));
  jiti->add(status_group(m_jiti_dot, m_jiti_status, "jiti-dot", 6));
  card->add(jiti);

  // Dev server
  Box* dev = build_card_row();
  auto* left = new Box(Box::Direction::row, BoxStyle{});
  left->set_gap(8);
  left->set_centred(true);
  left->add(new TextLabel("Dev Server", 13, 400, Slot::secondary_text));
  left->add(status_group(m_dev_dot, m_dev_status, "dev-server-starting-dot", 5));
  dev->add(left);
  auto* buttons = new Box(Box::Direction::row, BoxStyle{});
  // Start and Stop are both built and share one place in the row; sync() shows one and hides the
  // other.
  m_start = build_button("btn-start-dev-server", "", ButtonVariant::secondary, ButtonSize::small);
  m_start->set_on_click([this] { m_app.on_start_dev_server_click(); });
  m_stop = build_button("btn-stop-dev-server", "", ButtonVariant::destructive, ButtonSize::small);
  m_stop->set_on_click([this] { m_app.on_stop_dev_server_click(); });
  buttons->add(m_start);
  buttons->add(m_stop);
  dev->add(buttons);
  card->add(dev);

  // Actions
  auto* actions = new Box(Box::Direction::row, BoxStyle{.top_border = Slot::border});
  actions->set_padding(0, 8, 0, 0);
  actions->set_gap(6);
  // The stretch comes before the buttons, so it takes the free width and pushes them to the right
  // end of the row.
  actions->box_layout()->addStretch(1);
  m_install_deps = build_button("btn-install-deps", "", ButtonVariant::secondary, ButtonSize::small);
  m_install_deps->set_on_click([this] { m_app.on_install_dependencies_click(); });
  actions->add(m_install_deps);
  m_uninstall_node = build_button("btn-uninstall-node", "", ButtonVariant::destructive, ButtonSize::small);
  m_uninstall_node->set_on_click([this] { m_app.on_uninstall_managed_node_click(); });
  actions->add(m_uninstall_node);
  m_install_node = build_button("btn-install-node", "", ButtonVariant::secondary, ButtonSize::small);
  m_install_node->set_on_click([this] { m_app.on_install_managed_node_click(); });
  actions->add(m_install_node);
  card->add(actions);
  sync();
}

// Rewrites every changing text on each call, so a locale switch and a state change take the same
// path. No widget is created here, which makes repeated calls harmless to the layout.
void EnvironmentCard::sync() {
  const Locale locale = m_app.settings.locale;
  m_title->set_text(std::string(gui::tr(t::environment, locale)));
  set_label_text(m_redetect, gui::tr(t::redetect, locale));

  const NodeRow node = node_row(m_app.environment.node, locale);
  m_node_path->set_text(node.path);
  m_node_dot->set(node.status.dot, false);
  m_node_status->set_text(node.status.text);

  m_pm_label->set_text(std::string(gui::tr(t::package_manager, locale)));
  m_pm_value->set_text(package_manager_label(m_app.environment.project_package_manager));

  const StatusLine jiti = jiti_status(m_app.environment.jiti_dir, locale);
  m_jiti_dot->set(jiti.dot, false);
  m_jiti_status->set_text(jiti.text);

  // While the server is starting, dev.stop is already true, so a start in progress offers Stop
  // instead of a second Start.
  const DevServerRow dev = dev_server_row(m_app.dev_server_status, locale);
  m_dev_dot->set(dev.status.dot, dev.pulsing);
  m_dev_status->set_text(dev.status.text);
  set_label_text(m_start, gui::tr(t::start, locale));
  set_label_text(m_stop, gui::tr(t::stop, locale));
  m_start->setVisible(!dev.stop);
  m_stop->setVisible(dev.stop);

  set_label_text(m_install_deps, gui::tr(t::install_dependencies, locale));
  set_label_text(m_uninstall_node, gui::tr(t::uninstall_node, locale));
  set_label_text(m_install_node, gui::tr(t::install_node, locale));
  // Install and Uninstall exclude each other: a managed Node.js offers Uninstall, while a system
  // one or none at all offers Install.
  const bool uninstall = offers_node_uninstall(m_app.environment.node);
  m_uninstall_node->setVisible(uninstall);
  m_install_node->setVisible(!uninstall);
}

}  // namespace kivo::gui::pages
