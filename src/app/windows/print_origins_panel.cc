#include "app/windows/print_origins_panel.h"

#include "app/app.h"
#include "common/main_loop.h"
#include "config/settings.h"
#include "http/console_registry.h"

namespace tarvo {

PrintOriginsPanel::PrintOriginsPanel(App& app) : app_(app) {}

// Connection threads may still note origins until the service stops; the
// callback only posts to the loop, which outlives the panel's users.
PrintOriginsPanel::~PrintOriginsPanel() { origins_.SetQuestionCallback(nullptr); }

void PrintOriginsPanel::Start() {
  origins_.Load(Settings::Value("PrintOrigins"));
  MainLoop& loop = app_.loop();
  App& app = app_;
  origins_.SetQuestionCallback([&loop, &app](const std::string& origin) {
    loop.PostToMain([&app, origin] {
      app.AddJournalLine("Server HTTP", "Site-ul " + origin + " cere sa tipareasca bonuri fiscale", StatusKind::kNotice);
    });
  });
}

// A failure goes back in the action's answer, which the page shows.
bool PrintOriginsPanel::Save(std::string& error) {
  return app_.SaveSetting("PrintOrigins", origins_.SettingText(), &error);
}

bool PrintOriginsPanel::Allow(const std::string& origin, std::string& error) {
  return origins_.Allow(origin, error) && Save(error);
}

void PrintOriginsPanel::Refuse(const std::string& origin) { origins_.Refuse(origin); }

bool PrintOriginsPanel::Remove(const std::string& origin, std::string& error) {
  origins_.Remove(origin);
  return Save(error);
}

void PrintOriginsPanel::Register(ConsoleRegistry& registry) {
  registry.AddView("print_origins", [this](uint64_t) {
    return nlohmann::json{{"approved", origins_.ApprovedList()},
                          {"asking", origins_.Asking()},
                          {"open_to_all", origins_.OpenToAll()}};
  });
  // The answer to the question and the settings' "Adauga" are one thing:
  // the origin is approved.
  for (const char* name : {"origin_allow", "origin_add"}) {
    registry.AddAction(name, [this](const ConsoleArgs& args, std::string& error) {
      return Allow(args.String("origin"), error);
    });
  }
  registry.AddAction("origin_refuse", [this](const ConsoleArgs& args, std::string&) {
    Refuse(args.String("origin"));
    return true;
  });
  registry.AddAction("origin_remove", [this](const ConsoleArgs& args, std::string& error) {
    return Remove(args.String("origin"), error);
  });
}

}  // namespace tarvo
