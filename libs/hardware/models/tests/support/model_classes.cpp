/*
 * Builds one table of model classes for tests and finds rows in it by name. Two small templates
 * turn a class into a row: service for classes built without arguments, direct for classes built
 * from a device event listener. The rows hold factories, not objects, so building the table
 * constructs no controller; that happens when a test calls a row's make. modelClass scans the same
 * table that modelClasses returns, so both hand out the same rows.
 */
#include "support/model_classes.hpp"

#include <stdexcept>

#include "yq/ember2/models/AudioDuctorV5.hpp"
#include "yq/ember2/models/EvalBoards.hpp"
#include "yq/ember2/models/Fretline.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Tessel.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace model_kit {

using namespace YQ::Ember2;

namespace {

// C needs a default constructor, a static traits member and a base that converts to
// ControllerBase. The row keeps only the address of C::traits, so rows can be copied without
// copying the record.
template <class C>
ModelClass service(const char* name) {
  // The lambda captures nothing and builds a new object on each call; the caller owns the result,
  // and two calls share no instance.
  return {name, false, &C::traits, [] { return std::make_unique<C>(); }};
}
// Differs from service in the flag and in the constructor argument: C receives a value-initialised
// DeviceEventListener, so a test that needs device events has to construct the class itself.
template <class C>
ModelClass direct(const char* name) {
  return {name, true, &C::traits, [] { return std::make_unique<C>(DeviceEventListener{}); }};
}

}  // namespace

const std::vector<ModelClass>& modelClasses() {
  // Built on the first call; C++ makes the initialisation of a local static thread-safe. Fretline
  // and TESSEL are written out because their constructors take arguments and their records are
  // namespace-style kTraits rather than a traits member of the controller. The strings are typed
  // by hand beside the class, so a new row must keep both in step. Models with both flavours get
  // two rows told apart by the suffix, as with PulsaJam::Controller and PulsaJam::Device.
  static const std::vector<ModelClass> classes = {
      service<DisplayEvalBoard::Controller>("DisplayEvalBoard::Controller"),
      service<Veltra::DuctorR60MK1::Controller>("Veltra::DuctorR60MK1::Controller"),
      service<Veltra::DuctorR69::Controller>("Veltra::DuctorR69::Controller"),
      service<Veltra::DuctorR90::Controller>("Veltra::DuctorR90::Controller"),
      service<Veltra::DuctorN6MK1::Controller>("Veltra::DuctorN6MK1::Controller"),
      service<Veltra::DuctorN6MK2::Controller>("Veltra::DuctorN6MK2::Controller"),
      service<Veltra::DuctorN6MK3::Controller>("Veltra::DuctorN6MK3::Controller"),
      service<Veltra::DuctorW9::Controller>("Veltra::DuctorW9::Controller"),
      service<Veltra::DuctorW6::Controller>("Veltra::DuctorW6::Controller"),
      service<SmartFusion2Eval::Controller>("SmartFusion2Eval::Controller"),
      {"Fretline::Controller", false, &Fretline::kTraits,
       [] { return std::make_unique<Fretline::Controller>(0x1234, 7); }},
      {"TESSEL::Controller", false, &TESSEL::kTraits, [] { return std::make_unique<TESSEL::Controller>(0x4711); }},
      service<Tessel5Ductor>("Tessel5Ductor"),
      service<Tessel8Ductor>("Tessel8Ductor"),
      service<Ostra::DuctorU::Controller>("Ostra::DuctorU::Controller"),
      service<Veltra::DuctorL5::Controller>("Veltra::DuctorL5::Controller"),
      service<Veltra::DuctorG3::Controller>("Veltra::DuctorG3::Controller"),
      service<Ostra::DuctorHV::Controller>("Ostra::DuctorHV::Controller"),
      service<Ostra::DuctorTQ5::Controller>("Ostra::DuctorTQ5::Controller"),
      service<Ostra::DuctorTQ6::Controller>("Ostra::DuctorTQ6::Controller"),
      service<Veltra::DuctorR16MK1::Controller>("Veltra::DuctorR16MK1::Controller"),
      service<Veltra::DuctorR16MK2::Controller>("Veltra::DuctorR16MK2::Controller"),
      service<Veltra::DuctorR16MK3::Controller>("Veltra::DuctorR16MK3::Controller"),
      service<Veltra::DuctorR19::Controller>("Veltra::DuctorR19::Controller"),
      service<Veltra::DuctorR60MK2::Controller>("Veltra::DuctorR60MK2::Controller"),
      service<Veltra::DuctorR60MK3::Controller>("Veltra::DuctorR60MK3::Controller"),
      service<PulsaJam::Controller>("PulsaJam::Controller"),
      service<PulsaMK1::Controller>("PulsaMK1::Controller"),
      service<PulsaMK2::Controller>("PulsaMK2::Controller"),
      service<PulsaMK3::Controller>("PulsaMK3::Controller"),
      service<PulsaMintaMK1::Controller>("PulsaMintaMK1::Controller"),
      service<PulsaMintaMK2::Controller>("PulsaMintaMK2::Controller"),
      service<PulsaMintaMK3::Controller>("PulsaMintaMK3::Controller"),
      service<PulsaPlus::Controller>("PulsaPlus::Controller"),
      service<PulsaStudio::Controller>("PulsaStudio::Controller"),
      service<AudioDuctorV5>("AudioDuctorV5"),
      direct<Veltra::DuctorN6MK3::Device>("Veltra::DuctorN6MK3::Device"),
      direct<Ostra::DuctorU::Device>("Ostra::DuctorU::Device"),
      direct<Ostra::DuctorHV::Device>("Ostra::DuctorHV::Device"),
      direct<Ostra::DuctorTQ5::Device>("Ostra::DuctorTQ5::Device"),
      direct<Ostra::DuctorTQ6::Device>("Ostra::DuctorTQ6::Device"),
      direct<Veltra::DuctorR16MK3::Device>("Veltra::DuctorR16MK3::Device"),
      direct<Veltra::DuctorR19::Device>("Veltra::DuctorR19::Device"),
      direct<Veltra::DuctorR60MK3::Device>("Veltra::DuctorR60MK3::Device"),
      direct<PulsaJam::Device>("PulsaJam::Device"),
      direct<PulsaMK3::Device>("PulsaMK3::Device"),
      direct<PulsaMintaMK3::Device>("PulsaMintaMK3::Device"),
      direct<PulsaPlus::Device>("PulsaPlus::Device"),
      direct<Veltra::DuctorW9MK2::Device>("Veltra::DuctorW9MK2::Device"),
      direct<Veltra::HB6::Device>("Veltra::HB6::Device"),
      direct<Veltra::HB9::Device>("Veltra::HB9::Device"),
  };
  return classes;
}

// The reference points into the static table and stays valid until the program's statics are
// destroyed.
const ModelClass& modelClass(const std::string& name) {
  for (const auto& c : modelClasses()) {
    // Exact, case-sensitive match on the full qualified name: "PulsaJam" alone finds nothing.
    if (c.name == name) return c;
  }
  // An unknown name throws with the name in the text, so a typo in a test shows up at the lookup.
  throw std::out_of_range("no model class " + name);
}

}  // namespace model_kit
