// The three programs as a screen reader reads them: each is started on a private display with
// the accessibility bridge on, and its tree is read over AT-SPI (the accessibility bus) with
// the C client library, as Orca does. Every control has a name and a role; Label3 labels
// List2; List2's lines say that they can be ticked and whether they are, a tick is announced
// however it is made, the context menu is in the tree while open, and a line has the focus
// only while its list has; message boxes tell their kind.
#include <X11/keysym.h>
#include <atspi/atspi.h>

#include <QCoreApplication>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/desktop/desktop_session.h"
#include "tests/support/temp_tree.h"
#include "tests/window/window_fixture.h"

using kestrand::testing::DesktopSession;
using kestrand::testing::TempDir;

namespace {

DesktopSession* session = nullptr;

// A reference to an accessible object of another program.
class Node {
 public:
  Node() = default;
  explicit Node(AtspiAccessible* adopted) : object_(adopted) {}
  Node(const Node& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  Node& operator=(Node other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Node() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  explicit operator bool() const { return object_ != nullptr; }
  AtspiAccessible* get() const { return object_; }

  // What the object says now: the client library's cache is dropped first.
  std::string Name() const { return Take(atspi_accessible_get_name(Fresh(), nullptr)); }
  std::string Role() const { return Take(atspi_accessible_get_role_name(Fresh(), nullptr)); }
  std::string Description() const {
    return Take(atspi_accessible_get_description(Fresh(), nullptr));
  }
  bool Has(AtspiStateType state) const {
    AtspiStateSet* states = atspi_accessible_get_state_set(Fresh());
    const bool has = states != nullptr && atspi_state_set_contains(states, state);
    if (states != nullptr) g_object_unref(states);
    return has;
  }
  std::vector<Node> Children() const {
    std::vector<Node> children;
    const gint count = atspi_accessible_get_child_count(Fresh(), nullptr);
    for (gint i = 0; i < count; ++i) {
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(object_, i, nullptr)) {
        children.emplace_back(child);
      }
    }
    return children;
  }
  // The targets of this object's relations of one type.
  std::vector<Node> Related(AtspiRelationType type) const {
    std::vector<Node> targets;
    GArray* relations = atspi_accessible_get_relation_set(Fresh(), nullptr);
    if (relations == nullptr) return targets;
    for (guint i = 0; i < relations->len; ++i) {
      AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
      if (atspi_relation_get_relation_type(relation) == type) {
        for (gint t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
          targets.emplace_back(atspi_relation_get_target(relation, t));
        }
      }
      g_object_unref(relation);
    }
    g_array_free(relations, TRUE);
    return targets;
  }
  // Runs the action named action (Qt's buttons: "Press"). False when there is none.
  bool Do(const char* action) const {
    AtspiAction* actions = atspi_accessible_get_action_iface(Fresh());
    if (actions == nullptr) return false;
    bool done = false;
    const gint count = atspi_action_get_n_actions(actions, nullptr);
    for (gint i = 0; i < count && !done; ++i) {
      const std::string name = Take(atspi_action_get_action_name(actions, i, nullptr));
      if (name == action) done = atspi_action_do_action(actions, i, nullptr);
    }
    g_object_unref(actions);
    return done;
  }
  // A click of the first button in the middle of the object, as the pointer makes it.
  bool Click() const {
    AtspiComponent* component = atspi_accessible_get_component_iface(Fresh());
    if (component == nullptr) return false;
    AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(component);
    if (r == nullptr) return false;
    const bool done =
        r->width > 0 && r->height > 0 &&
        atspi_generate_mouse_event(r->x + r->width / 2, r->y + r->height / 2, "b1c", nullptr);
    g_free(r);
    return done;
  }
  // A click of the first button dx pixels from the object's left edge, half way down.
  bool ClickAt(int dx) const {
    AtspiComponent* component = atspi_accessible_get_component_iface(Fresh());
    if (component == nullptr) return false;
    AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(component);
    if (r == nullptr) return false;
    const bool done = r->width > dx && r->height > 0 &&
                      atspi_generate_mouse_event(r->x + dx, r->y + r->height / 2, "b1c", nullptr);
    g_free(r);
    return done;
  }
  bool Focus() const {
    AtspiComponent* component = atspi_accessible_get_component_iface(Fresh());
    if (component == nullptr) return false;
    const bool done = atspi_component_grab_focus(component, nullptr);
    g_object_unref(component);
    return done;
  }
  double Value() const {
    AtspiValue* value = atspi_accessible_get_value_iface(Fresh());
    if (value == nullptr) return -1;
    const double current = atspi_value_get_current_value(value, nullptr);
    g_object_unref(value);
    return current;
  }
  double MaximumValue() const {
    AtspiValue* value = atspi_accessible_get_value_iface(Fresh());
    if (value == nullptr) return -1;
    const double maximum = atspi_value_get_maximum_value(value, nullptr);
    g_object_unref(value);
    return maximum;
  }

 private:
  static std::string Take(gchar* text) {
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
  }
  AtspiAccessible* Fresh() const {
    atspi_accessible_clear_cache(object_);
    return object_;
  }

  AtspiAccessible* object_ = nullptr;
};

// The first object below root (root included, depth first) that matches.
Node Find(const Node& root, const std::function<bool(const Node&)>& match, int depth = 12) {
  if (match(root)) return root;
  if (depth == 0) return {};
  for (const Node& child : root.Children()) {
    if (Node found = Find(child, match, depth - 1)) return found;
  }
  return {};
}

Node FindByRoleAndName(const Node& root, const std::string& role, const std::string& name) {
  return Find(root, [&](const Node& n) { return n.Role() == role && n.Name() == name; });
}

std::vector<Node> AllOfRole(const Node& root, const std::string& role) {
  std::vector<Node> found;
  std::function<void(const Node&, int)> walk = [&](const Node& node, int depth) {
    if (node.Role() == role) found.push_back(node);
    if (depth > 0) {
      for (const Node& child : node.Children()) walk(child, depth - 1);
    }
  };
  walk(root, 12);
  return found;
}

// The tree below root as text, for a failure's message.
std::string Dump(const Node& root, int indent = 0, int depth = 8) {
  std::string text = std::string(indent * 2, ' ') + "[" + root.Role() + "] \"" + root.Name() +
                     "\"" + (root.Description().empty() ? "" : " (" + root.Description() + ")") +
                     "\n";
  if (depth > 0) {
    for (const Node& child : root.Children()) text += Dump(child, indent + 1, depth - 1);
  }
  return text;
}

// Polls until done() holds or timeout passes, letting events through meanwhile.
bool WaitFor(const std::function<bool()>& done, int timeout_ms = 15000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QTest::qWait(20);
  }
  return true;
}

// The application named name on the accessibility bus, waiting for it to appear.
Node Application(const std::string& name) {
  Node found;
  WaitFor([&] {
    Node desktop(atspi_get_desktop(0));
    for (const Node& app : desktop.Children()) {
      if (app.Name() == name) {
        found = app;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Sends a key press and release through the registry (XTest on the display).
void Key(guint keysym) { atspi_generate_keyboard_event(keysym, nullptr, ATSPI_KEY_SYM, nullptr); }
void KeyWithModifier(glong mask, guint keysym) {
  atspi_generate_keyboard_event(mask, nullptr, ATSPI_KEY_LOCKMODIFIERS, nullptr);
  atspi_generate_keyboard_event(keysym, nullptr, ATSPI_KEY_SYM, nullptr);
  atspi_generate_keyboard_event(mask, nullptr, ATSPI_KEY_UNLOCKMODIFIERS, nullptr);
}
void KeyWithControl(guint keysym) { KeyWithModifier(1 << 2, keysym); }
void KeyWithShift(guint keysym) { KeyWithModifier(1 << 0, keysym); }

// The events of one kind that programs send over the accessibility bus, as a screen reader
// hears them, for as long as the object lives.
class EventLog {
 public:
  struct Event {
    std::string source;  // the name of the object that sent it
    int detail = 0;      // for a state change: 1 set, 0 cleared
  };
  explicit EventLog(const char* type) : type_(type) {
    listener_ = atspi_event_listener_new(&EventLog::Heard, this, nullptr);
    atspi_event_listener_register(listener_, type_.c_str(), nullptr);
  }
  ~EventLog() {
    atspi_event_listener_deregister(listener_, type_.c_str(), nullptr);
    g_object_unref(listener_);
  }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // True once an event from the object named source, with detail, has come.
  bool Heard(const std::string& source, int detail) const {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const Event& e) { return e.source == source && e.detail == detail; });
  }
  std::string Describe() const {
    std::string text;
    for (const Event& e : events_)
      text += "\"" + e.source + "\" " + std::to_string(e.detail) + "; ";
    return text;
  }

 private:
  static void Heard(AtspiEvent* event, void* self) {
    auto* log = static_cast<EventLog*>(self);
    gchar* name =
        event->source != nullptr ? atspi_accessible_get_name(event->source, nullptr) : nullptr;
    log->events_.push_back({name != nullptr ? name : "", event->detail1});
    g_free(name);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  std::string type_;
  AtspiEventListener* listener_ = nullptr;
  std::vector<Event> events_;
};

// A program of the suite, copied into a program folder of its own and started there with the
// accessibility bridge on; ended when the object goes.
class Program {
 public:
  Program(const std::string& name, const std::string& program_folder) {
    for (const char* file : {"kestrand", "quandrel", "options", "findfile.avi"}) {
      if (std::string(file) != name && std::string(file) != "findfile.avi") continue;
      std::filesystem::copy_file(std::string(KESTRAND_PROGRAM_DIR) + "/" + file,
                                 program_folder + "/" + file,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    pid_ = session->Start(
        program_folder + "/" + name, {},
        {"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1"},
        program_folder + "/" + name + ".log");
  }
  ~Program() {
    if (pid_ > 0) session->End(pid_);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A program folder with a pair whose pre-scan lists three actions.
struct Pair {
  Pair() {
    std::filesystem::create_directories(program_folder);
    kestrand::testing::MakeTree(
        dir.path(), {{"A/one.txt", "1"}, {"A/two.txt", "2"}, {"A/three.txt", "3"}, {"B/", ""}});
    kestrand::testing::PrepareProgramFolder(program_folder, {}, {dir / "A", dir / "B"});
  }
  TempDir dir;
  std::string program_folder = dir / "program";
};

// The top-level window of app named title, waiting for it.
Node Window(const Node& app, const std::string& role, const std::string& title) {
  Node window;
  WaitFor([&] {
    window = FindByRoleAndName(app, role, title);
    return static_cast<bool>(window);
  });
  return window;
}

std::string Names(const std::vector<Node>& nodes) {
  std::string names;
  for (const Node& node : nodes) names += "\"" + node.Name() + "\" ";
  return names;
}

// Presses Pre-Scan in the main window frame and waits for the pre-scan's end; returns List2.
Node PreScan(const Node& frame) {
  if (!FindByRoleAndName(frame, "push button", "Pre-Scan").Do("Press")) return {};
  WaitFor([&] { return static_cast<bool>(FindByRoleAndName(frame, "push button", "Update Now")); });
  return FindByRoleAndName(frame, "list", "Pending actions");
}

// The message box of app, once it shows: an alert named by the program's title.
Node MessageBox(const Node& app, const std::string& title) { return Window(app, "alert", title); }

// The texts of the labels inside node.
std::vector<std::string> LabelTexts(const Node& node) {
  std::vector<std::string> texts;
  for (const Node& label : AllOfRole(node, "label")) texts.push_back(label.Name());
  return texts;
}

bool Holds(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

class AccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void TheMainWindowIsAFrameThatNamesEveryControl();
  void ListedActionsSayTheyCanBeTickedAndSpaceTicksTheSelection();
  void WithNoPairTheListSaysWhatTheButtonsAreFor();
  void TickingALineIsAnnouncedEveryWayAndTheMenuIsInTheTree();
  void ALineIsFocusedOnlyWhileTheListHoldsTheFocus();
  void MessageBoxesTellTheirKind();
  void ThePairEditorNamesItsBoxesListsAndButtons();
  void TheOptionsEditorNamesItsControls();
};

void AccessibilityTest::initTestCase() {
  if (!session->ready()) {
    QSKIP(qPrintable(QStringLiteral("no private display and session bus: ") +
                     QString::fromStdString(session->failure())));
  }
  if (atspi_init() < 0) QSKIP("the AT-SPI client library cannot start");
  atspi_set_timeout(5000, 15000);
}

void AccessibilityTest::TheMainWindowIsAFrameThatNamesEveryControl() {
  Pair pair;
  Program kestrand("kestrand", pair.program_folder);
  QVERIFY(kestrand.started());
  const Node app = Application("kestrand");
  QVERIFY(app);
  const Node frame = Window(app, "frame", "Kestrand - Compare Folders");
  QVERIFY2(frame, Dump(app).c_str());
  struct Expected {
    const char* role;
    const char* name;
  };
  constexpr Expected kControls[] = {
      {"push button", "Pre-Scan"},
      {"push button", "Print List"},
      {"push button", "Select Folders..."},
      {"push button", "Set Options..."},
      {"push button", "Reset"},
      {"push button", "Always SKIP Checked Files"},
      {"list", "Pending actions"},
      {"list", "Actions of the update"},
      {"label", "Working... "},
      {"label", "Label2"},
      {"label", "Check the actions you DO NOT want to preform"},
      {"progress bar", "Progress"},
      {"animation", "Searching"},
  };
  const std::vector<Node> children = frame.Children();
  QCOMPARE(children.size(), std::size(kControls));
  for (const Expected& c : kControls) {
    QVERIFY2(FindByRoleAndName(frame, c.role, c.name),
             (std::string(c.name) + "\n" + Dump(frame)).c_str());
  }
  for (const Node& child : children) QVERIFY2(!child.Name().empty(), Dump(frame).c_str());

  // Label3 is List2's label, both ways.
  const Node label3 =
      FindByRoleAndName(frame, "label", "Check the actions you DO NOT want to preform");
  const std::vector<Node> labelled = label3.Related(ATSPI_RELATION_LABEL_FOR);
  QCOMPARE(labelled.size(), size_t{1});
  QCOMPARE(labelled[0].Name(), std::string("Pending actions"));
  // The list says it too (the bridge gives no relation back from a list to its label).
  const Node list2 = FindByRoleAndName(frame, "list", "Pending actions");
  QCOMPARE(list2.Description(), std::string("Check the actions you DO NOT want to preform"));
  QCOMPARE(FindByRoleAndName(frame, "list", "Actions of the update").Description(),
           std::string("The following actions have been preformed."));

  // The progress bar tells its value.
  const Node progress = FindByRoleAndName(frame, "progress bar", "Progress");
  QCOMPARE(progress.Value(), 0.0);
  QCOMPARE(progress.MaximumValue(), 100.0);
  // What is hidden says so.
  QVERIFY(!FindByRoleAndName(frame, "push button", "Reset").Has(ATSPI_STATE_SHOWING));
  QVERIFY(FindByRoleAndName(frame, "push button", "Pre-Scan").Has(ATSPI_STATE_SHOWING));
}

void AccessibilityTest::ListedActionsSayTheyCanBeTickedAndSpaceTicksTheSelection() {
  Pair pair;
  Program kestrand("kestrand", pair.program_folder);
  const Node app = Application("kestrand");
  const Node frame = Window(app, "frame", "Kestrand - Compare Folders");
  QVERIFY(frame);
  QVERIFY(FindByRoleAndName(frame, "push button", "Pre-Scan").Do("Press"));
  QVERIFY2(WaitFor([&] {
             return static_cast<bool>(FindByRoleAndName(frame, "push button", "Update Now"));
           }),
           Dump(frame).c_str());
  const Node list2 = FindByRoleAndName(frame, "list", "Pending actions");
  // The lines are in the tree once the caption says the pre-scan has ended.
  std::vector<Node> lines = list2.Children();
  QCOMPARE(lines.size(), size_t{3});
  const std::string a = pair.dir / "A";
  const std::string b = pair.dir / "B";
  std::vector<std::string> texts;
  for (const Node& line : lines) {
    QCOMPARE(line.Role(), std::string("list item"));
    texts.push_back(line.Name());
    // That a line can be ticked is in its description (the bridge never sends the checkable
    // state); whether it is, in its description and its checked state.
    QCOMPARE(line.Description(), std::string("check box, not checked"));
    QVERIFY2(!line.Has(ATSPI_STATE_CHECKED), line.Name().c_str());
  }
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    QVERIFY2(Holds(texts, "COPY FILE " + a + "/" + name + " TO " + b + "/" + name),
             Names(lines).c_str());
  }

  // A click on a line, then the keyboard: select every line, tick them with one Space.
  QVERIFY(lines[0].Click());
  QVERIFY(WaitFor([&] { return list2.Has(ATSPI_STATE_FOCUSED); }));
  KeyWithControl('a');
  Key(' ');
  QVERIFY2(WaitFor([&] {
             for (const Node& line : list2.Children()) {
               if (!line.Has(ATSPI_STATE_CHECKED) || line.Description() != "check box, checked") {
                 return false;
               }
             }
             return true;
           }),
           Names(list2.Children()).c_str());
  // Space again over lines that are all ticked clears them all.
  Key(' ');
  QVERIFY(WaitFor([&] {
    for (const Node& line : list2.Children()) {
      if (line.Has(ATSPI_STATE_CHECKED) || line.Description() != "check box, not checked") {
        return false;
      }
    }
    return true;
  }));
}

// A new user's first window: the hint drawn in the empty list is read with the list.
void AccessibilityTest::WithNoPairTheListSaysWhatTheButtonsAreFor() {
  TempDir dir;
  const std::string program_folder = dir / "program";
  std::filesystem::create_directories(program_folder + "/LOG");
  Program kestrand("kestrand", program_folder);
  const Node app = Application("kestrand");
  const Node frame = Window(app, "frame", "Kestrand - Compare Folders");
  QVERIFY(frame);
  const Node list2 = FindByRoleAndName(frame, "list", "Pending actions");
  const std::string description = list2.Description();
  QVERIFY2(description.rfind("Check the actions you DO NOT want to preform. ", 0) == 0 &&
               description.find("\"Select Folders...\"") != std::string::npos &&
               description.find("\"Set Options...\"") != std::string::npos,
           description.c_str());
  QVERIFY(list2.Children().empty());
}

// Ticking a line by Space, by a click on its check box and by the context menu is told as a
// change of its checked state (what a screen reader announces); the menu is in the tree while
// it is open.
void AccessibilityTest::TickingALineIsAnnouncedEveryWayAndTheMenuIsInTheTree() {
  Pair pair;
  Program kestrand("kestrand", pair.program_folder);
  const Node app = Application("kestrand");
  const Node frame = Window(app, "frame", "Kestrand - Compare Folders");
  QVERIFY(frame);
  const Node list2 = PreScan(frame);
  const std::vector<Node> lines = list2.Children();
  QCOMPARE(lines.size(), size_t{3});
  EventLog checked("object:state-changed:checked");

  // Space on the line clicked.
  QVERIFY(lines[0].Click());
  QVERIFY(WaitFor([&] { return lines[0].Has(ATSPI_STATE_FOCUSED); }));
  Key(' ');
  QVERIFY2(WaitFor([&] { return checked.Heard(lines[0].Name(), 1); }), checked.Describe().c_str());
  Key(' ');
  QVERIFY2(WaitFor([&] { return checked.Heard(lines[0].Name(), 0); }), checked.Describe().c_str());

  // A click on the check box at the line's start.
  QVERIFY(lines[1].ClickAt(8));
  QVERIFY2(WaitFor([&] { return checked.Heard(lines[1].Name(), 1); }),
           (checked.Describe() + Dump(list2)).c_str());
  QVERIFY(lines[1].Has(ATSPI_STATE_CHECKED));

  // The context menu, from the keyboard on the current line: in the tree while it is open.
  QVERIFY(lines[2].Click());
  QVERIFY(WaitFor([&] { return lines[2].Has(ATSPI_STATE_FOCUSED); }));
  KeyWithShift(XK_F10);
  Node menu;
  QVERIFY2(WaitFor([&] {
             menu = Find(frame, [](const Node& n) { return n.Role() == "popup menu"; });
             return static_cast<bool>(menu);
           }),
           Dump(frame).c_str());
  QVERIFY2(FindByRoleAndName(menu, "menu item", "Untick selected"), Dump(menu).c_str());
  const Node tick = FindByRoleAndName(menu, "menu item", "Tick selected");
  QVERIFY2(tick, Dump(menu).c_str());
  Key(XK_Down);
  QVERIFY(WaitFor([&] { return tick.Has(ATSPI_STATE_FOCUSED) || tick.Has(ATSPI_STATE_SELECTED); }));
  Key(XK_Return);
  QVERIFY2(WaitFor([&] { return checked.Heard(lines[2].Name(), 1); }), checked.Describe().c_str());
  QVERIFY(WaitFor(
      [&] { return !Find(frame, [](const Node& n) { return n.Role() == "popup menu"; }); }));
}

// A line reports the focus while the list holds it, and no longer once the focus has gone to
// another control; back in the list, the same line has it again.
void AccessibilityTest::ALineIsFocusedOnlyWhileTheListHoldsTheFocus() {
  Pair pair;
  Program kestrand("kestrand", pair.program_folder);
  const Node app = Application("kestrand");
  const Node frame = Window(app, "frame", "Kestrand - Compare Folders");
  QVERIFY(frame);
  const Node list2 = PreScan(frame);
  const std::vector<Node> lines = list2.Children();
  QCOMPARE(lines.size(), size_t{3});
  auto focused_lines = [&] {
    int count = 0;
    for (const Node& line : list2.Children()) count += line.Has(ATSPI_STATE_FOCUSED) ? 1 : 0;
    return count;
  };
  QVERIFY(lines[1].Click());
  QVERIFY(WaitFor([&] { return lines[1].Has(ATSPI_STATE_FOCUSED); }));
  const Node button = FindByRoleAndName(frame, "push button", "Update Now");
  QVERIFY(button.Focus());
  QVERIFY(WaitFor([&] { return button.Has(ATSPI_STATE_FOCUSED); }));
  QVERIFY2(WaitFor([&] { return focused_lines() == 0; }), Dump(list2).c_str());
  // Tab from "Reset", the control before the list.
  const Node reset = FindByRoleAndName(frame, "push button", "Reset");
  QVERIFY(reset.Focus());
  QVERIFY(WaitFor([&] { return reset.Has(ATSPI_STATE_FOCUSED); }));
  QCOMPARE(focused_lines(), 0);
  Key(XK_Tab);
  QVERIFY(WaitFor([&] { return list2.Has(ATSPI_STATE_FOCUSED); }));
  QVERIFY(WaitFor([&] { return lines[1].Has(ATSPI_STATE_FOCUSED); }));
  QCOMPARE(focused_lines(), 1);
}

void AccessibilityTest::MessageBoxesTellTheirKind() {
  Pair pair;
  Program kestrand("kestrand", pair.program_folder);
  const Node app = Application("kestrand");
  const Node frame = Window(app, "frame", "Kestrand - Compare Folders");
  QVERIFY(frame);
  // Nothing to print: the critical message, said as an error.
  QVERIFY(FindByRoleAndName(frame, "push button", "Print List").Do("Press"));
  Node box = MessageBox(app, "kestrand");
  QVERIFY2(box, Dump(app).c_str());
  QCOMPARE(box.Description(), std::string("Error"));
  QVERIFY2(Holds(LabelTexts(box), "Nothing to Print."), Dump(box).c_str());
  QVERIFY(FindByRoleAndName(box, "push button", "OK").Do("Press"));
  QVERIFY(WaitFor([&] { return !FindByRoleAndName(app, "alert", "kestrand"); }));

  // A pre-scan stopped at once: "Operation Canceled." with the information icon. The pre-scan
  // of three files ends too soon for a STOP, so its end is the message of an empty pair list.
  kestrand::testing::WriteRecords(pair.program_folder + "/comp.dat", {});
  QVERIFY(FindByRoleAndName(frame, "push button", "Pre-Scan").Do("Press"));
  box = MessageBox(app, "kestrand");
  QVERIFY2(box, Dump(app).c_str());
  QCOMPARE(box.Description(), std::string("Information"));
  QVERIFY2(Holds(LabelTexts(box), "Your files are already up to date."), Dump(box).c_str());
  QVERIFY(FindByRoleAndName(box, "push button", "OK").Do("Press"));
}

void AccessibilityTest::ThePairEditorNamesItsBoxesListsAndButtons() {
  TempDir dir;
  const std::string program_folder = dir / "program";
  std::filesystem::create_directories(program_folder);
  kestrand::testing::WriteRecords(program_folder + "/comp.dat", {"/a", "/b"});
  Program quandrel("quandrel", program_folder);
  QVERIFY(quandrel.started());
  const Node app = Application("quandrel");
  const Node frame = Window(app, "frame", "Kestrand - Select Folders to compare");
  QVERIFY2(frame, Dump(app).c_str());
  for (const char* name : {"Add", "Remove", "Save List", "View Contents of Targets"}) {
    QVERIFY2(FindByRoleAndName(frame, "push button", name), name);
  }
  // The two "Browse..." buttons are told apart by their names.
  std::vector<std::string> browse;
  for (const Node& button : AllOfRole(frame, "push button")) {
    if (button.Name().rfind("Browse", 0) == 0) browse.push_back(button.Name());
  }
  QCOMPARE(browse, (std::vector<std::string>{"Browse for folder A", "Browse for folder B"}));
  // Each text box is labelled by its label.
  std::vector<std::string> box_labels;
  for (const Node& box : AllOfRole(frame, "text")) {
    box_labels.push_back(Names(box.Related(ATSPI_RELATION_LABELLED_BY)));
  }
  QCOMPARE(box_labels, (std::vector<std::string>{"\"Folder A\" ", "\"Folder B\" "}));
  const Node list_a = FindByRoleAndName(frame, "list", "Folder A of each pair");
  const Node list_b = FindByRoleAndName(frame, "list", "Folder B of each pair");
  QVERIFY2(list_a && list_b, Dump(frame).c_str());
  QCOMPARE(Names(list_a.Children()), std::string("\"/a\" "));
  QCOMPARE(Names(list_b.Children()), std::string("\"/b\" "));
}

void AccessibilityTest::TheOptionsEditorNamesItsControls() {
  TempDir dir;
  const std::string program_folder = dir / "program";
  std::filesystem::create_directories(program_folder);
  Program options("options", program_folder);
  QVERIFY(options.started());
  const Node app = Application("options");
  const Node dialog = Window(app, "dialog", "Kestrand - Options");
  QVERIFY2(dialog, Dump(app).c_str());
  for (const char* name : {"Automatic Program Execution", "Transfer Missing Files",
                           "Transfer Missing Folders", "Transfer Newer Files", "Keep Log"}) {
    QVERIFY2(FindByRoleAndName(dialog, "check box", name), name);
  }
  QVERIFY2(FindByRoleAndName(dialog, "list", "Always skipped actions"), Dump(dialog).c_str());
  for (const char* name : {"Remove", "OK", "Cancel"}) {
    QVERIFY2(FindByRoleAndName(dialog, "push button", name), (name + Dump(dialog)).c_str());
  }
  // The margin's box is named by the label before it.
  const Node margin = FindByRoleAndName(dialog, "text", "only when it is newer by more than");
  QVERIFY2(margin, Dump(dialog).c_str());
  // The hour option says what it does, and its description why.
  const Node hour = FindByRoleAndName(dialog, "check box", "Ignore differences of exactly 1 hour");
  QVERIFY2(hour, Dump(dialog).c_str());
  QVERIFY2(hour.Description().find("daylight saving time") != std::string::npos,
           hour.Description().c_str());
}

int main(int argc, char** argv) {
  auto desktop = std::make_unique<DesktopSession>(true);
  session = desktop.get();
  int result = 0;
  {
    QCoreApplication app(argc, argv);
    AccessibilityTest test;
    result = QTest::qExec(&test, argc, argv);
  }
  desktop.reset();
  return result;
}

#include "accessibility_test.moc"
