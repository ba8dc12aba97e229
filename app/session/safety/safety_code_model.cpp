#include "app/session/safety/safety_code_model.h"

#include <nlohmann/json.hpp>

#include "app/base/log.h"
#include "app/protocol/json_reader.h"

namespace quelma {

std::string SafetyCodeView::note() const {
  switch (status) {
    case SafetyCodeStatus::checkedNow: return safetyCodeCheckedNow;
    case SafetyCodeStatus::checkedBefore: return safetyCodeCheckedBefore;
    case SafetyCodeStatus::changed: return safetyCodeChanged;
    case SafetyCodeStatus::unchecked: break;
  }
  return safetyCodeAdvice;
}

SafetyCodeModel::SafetyCodeModel(PeerBridge& bridge, std::function<std::optional<std::string>()> farComputerId,
                                 std::shared_ptr<PreferenceStore> store, std::string key)
    : _farComputerId(std::move(farComputerId)), _store(std::move(store)), _key(std::move(key)) {
  _events = bridge.listenEvents([this](const BridgeEvent& event) { handle(event); });
}

void SafetyCodeModel::handle(const BridgeEvent& event) {
  if (const auto* code = std::get_if<SafetyCodeEvent>(&event)) {
    _code = code->code;
    _matchedNow = false;
    _lookedUp.reset();
    notifyListeners();
    return;
  }
  // A new connection (or the end of this one) has no code until its own handshake.
  const auto* state = std::get_if<ConnectionStateEvent>(&event);
  if (!state || !_code) return;
  if (state->state == PeerConnectionState::newState || state->state == PeerConnectionState::connecting ||
      state->state == PeerConnectionState::failed || state->state == PeerConnectionState::closed) {
    _code.reset();
    _matchedNow = false;
    _lookedUp.reset();
    notifyListeners();
  }
}

std::vector<SafetyCodeModel::Remembered> SafetyCodeModel::readRemembered() const {
  std::vector<Remembered> remembered;
  if (!_store) return remembered;
  std::optional<std::string> text;
  try {
    text = _store->readString(_key);
  } catch (const PreferenceReadError& error) {
    appLog(std::string("safety codes: ") + error.what());
  }
  if (!text) return remembered;
  const auto parsed = parseJsonBounded(*text, JsonLimits{256 * 1024, 4});
  if (!parsed || !parsed->is_array()) return remembered;
  for (const auto& entry : *parsed) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("computerId");
    const auto code = entry.find("code");
    if (id == entry.end() || code == entry.end() || !id->is_string() || !code->is_string()) continue;
    remembered.push_back({id->get<std::string>(), code->get<std::string>()});
    if (remembered.size() == rememberedLimit) break;
  }
  return remembered;
}

std::optional<SafetyCodeView> SafetyCodeModel::current() const {
  if (!_code) return std::nullopt;
  if (_matchedNow) return SafetyCodeView{*_code, SafetyCodeStatus::checkedNow};
  const std::optional<std::string> far = _farComputerId ? _farComputerId() : std::nullopt;
  const auto pair = std::make_pair(far, *_code);
  if (_lookedUp != pair) {
    _lookedUp = pair;
    _lookedUpStatus = SafetyCodeStatus::unchecked;
    if (far) {
      for (const auto& entry : readRemembered()) {
        if (entry.computerId != *far) continue;
        _lookedUpStatus = entry.code == *_code ? SafetyCodeStatus::checkedBefore : SafetyCodeStatus::changed;
        break;
      }
    }
  }
  return SafetyCodeView{*_code, _lookedUpStatus};
}

void SafetyCodeModel::markMatched() {
  if (!_code || _matchedNow) return;
  _matchedNow = true;
  const std::optional<std::string> far = _farComputerId ? _farComputerId() : std::nullopt;
  if (far && _store) {
    auto remembered = readRemembered();
    std::erase_if(remembered, [&](const Remembered& entry) { return entry.computerId == *far; });
    remembered.insert(remembered.begin(), {*far, *_code});
    if (remembered.size() > rememberedLimit) remembered.resize(rememberedLimit);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : remembered) list.push_back({{"computerId", entry.computerId}, {"code", entry.code}});
    if (!_store->writeString(_key, list.dump())) appLog("safety codes: the check is not remembered");
    _lookedUp.reset();
  }
  notifyListeners();
}

}  // namespace quelma
