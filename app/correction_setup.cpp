#include "app/correction_setup.hpp"

#include "app/app_state.hpp"
#include "app/correction/service.hpp"
#include "app/indicator/handle.hpp"
#include "app/indicator/showing.hpp"
#include "app/indicator_setup.hpp"

namespace orvane::app {

void setup_correction(const std::shared_ptr<App>& app)
{
    const std::weak_ptr<App> weak = app;
    app->correction = std::make_shared<CorrectionService>(CorrectionParts{
        .learning_file = app->product_folder / ov::core::correction::kLearningFileName,
        .learning_enabled =
            [weak] {
                auto app = weak.lock();
                return app && app->settings->get_correction_learning_enabled();
            },
        .offer =
            [weak](const WordSubstitution& pair) {
                if (auto app = weak.lock())
                    indicator_handle(*app).post([pair](indicator::IndicatorState& s) {
                        indicator::offer_dictionary_suggestion(s, {pair.original, pair.corrected});
                    });
            },
        .withdraw =
            [weak] {
                if (auto app = weak.lock())
                    indicator_handle(*app).post([](indicator::IndicatorState& s) {
                        indicator::withdraw_dictionary_suggestion(s, "dictionary-suggestion-withdrawn");
                    });
            },
    });
    app->exit_steps.stop_correction_observer = [weak] {
        if (auto app = weak.lock())
            app->correction->stop();
    };
}

} // namespace orvane::app
