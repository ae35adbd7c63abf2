/*
 * Builds the CorrectionService out of the App's parts: the learning file's path, the setting that
 * switches learning on, and the indicator that shows offers. The service calls these later from
 * its own thread, so the indicator and the settings are held weakly and looked up at each call.
 */
#include "app/correction_setup.hpp"

#include "app/app_state.hpp"
#include "app/indicator/handle.hpp"
#include "app/indicator/suggestion.hpp"

namespace ov::app {

std::shared_ptr<CorrectionService>
make_correction(const App& app, const std::shared_ptr<indicator::IndicatorHandle>& indicator, CorrectionParts desktop)
{
    // The observer's thread holds neither the App nor its last reference of
    // anything whose end would wait for that thread.
    const std::weak_ptr<indicator::IndicatorHandle> weak_indicator = indicator;
    const std::weak_ptr<ov::core::ConfigManager> weak_settings = app.settings;
    return std::make_shared<CorrectionService>(CorrectionParts{
        .learning_file = app.product_folder / ov::core::correction::kLearningFileName,
        .learning_enabled =
            [weak_settings] {
                // The strong reference lasts for this one call. Settings that are already gone
                // count as learning switched off.
                auto settings = weak_settings.lock();
                return settings && settings->get_correction_learning_enabled();
            },
        .bus_available = std::move(desktop.bus_available),
        .find_field = std::move(desktop.find_field),
        .offer =
            [weak_indicator](const WordSubstitution& pair) {
                // A null or ended indicator locks to nothing and the offer is dropped without a
                // trace.
                if (auto target = weak_indicator.lock())
                    target->post([pair](indicator::IndicatorState& s) {
                        // The posted closure runs after this callback may have returned, so it
                        // holds its own copy of the pair and not the reference.
                        indicator::offer_dictionary_suggestion(s, {pair.original, pair.corrected});
                    });
            },
        .withdraw =
            [weak_indicator] {
                if (auto target = weak_indicator.lock())
                    target->post([](indicator::IndicatorState& s) {
                        indicator::withdraw_dictionary_suggestion(s, "dictionary-suggestion-withdrawn");
                    });
            },
    });
}

} // namespace ov::app
