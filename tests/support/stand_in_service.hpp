#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace ov::test {

using namespace std::chrono_literals;

// One request as the stand-in received it.
struct RecordedRequest {
    std::string method{};
    std::string path{};
    std::vector<std::pair<std::string, std::string>> query{};
    std::multimap<std::string, std::string> headers{};   // names in lower case
    std::string body{};
    std::string target{};   // path and query exactly as sent, before decoding

    // First value of a header (name in any case), or "" when absent.
    std::string header(std::string name) const;
    // First value of a query parameter, or "" when absent.
    std::string query_value(const std::string& name) const;
};

struct ScriptedReply {
    int status = 200;
    std::string body{};
    std::string content_type = "application/json";
    std::multimap<std::string, std::string> headers{};
    // Streaming routes only: the connection is shut down instead of answered,
    // as a dropped network would leave it.
    bool drop_connection = false;
};

// An HTTP server on 127.0.0.1 and a free port that stands in for the web
// service and the authentication service. It records every request and
// answers from routes the test scripts; unscripted requests get a 404.
class StandInService {
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;
    // Hands each piece of a request body to `receive` as it arrives; false ends the
    // reading early. Returns whether the whole body was read.
    using BodyReader = std::function<bool(const std::function<bool(std::string_view)>& receive)>;
    // Gets the request without its body and reads the body itself, so it can see it
    // grow, or stop reading for a while as a slow peer would.
    using StreamHandler = std::function<ScriptedReply(const RecordedRequest& head, const BodyReader& read_body)>;

    StandInService();
    ~StandInService();

    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    int port() const { return port_; }
    std::string base_url() const;   // "http://127.0.0.1:<port>"

    // Routes match the method and the exact path; a later route for the same pair replaces the earlier.
    void on(const std::string& method, const std::string& path, Handler handler);
    void reply(const std::string& method, const std::string& path, ScriptedReply reply);
    // A POST route that reads its body while it arrives. The request is recorded when it
    // arrives, and its body filled in once the handler has answered.
    void on_stream(const std::string& path, StreamHandler handler);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    // Waits until at least `count` requests have arrived; returns whether they did.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = 10s) const;

private:
    ScriptedReply handle(const RecordedRequest& request);
    // Records the request; answers its position in the record.
    std::size_t arrive(const RecordedRequest& request);

    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<RecordedRequest> requests_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::map<std::string, StreamHandler> stream_routes_;
};

} // namespace ov::test
