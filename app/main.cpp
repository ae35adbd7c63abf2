// Orvane's entry point: the environment the toolkit and the web engine read
// once, prepared before either starts, then the application's run.

#include "app/environment_switches.hpp"
#include "app/run.hpp"

int main(int argc, char** argv)
{
    orvane::app::ProcessStartEnvironment env;
    if (orvane::app::prepare_environment(env) == orvane::app::StartDecision::ExitAtOnce)
        return 0;
    return orvane::app::run(argc, argv);
}
