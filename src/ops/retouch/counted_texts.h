// The retouch's lines that carry a count, with every word that depends on it in agreement
// ("1 кадр записан", "2 кадра записаны", "21 кадр записан").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kev::ops::retouch {

// The success of a run: where its results went (under the frames' own names, or beside the
// studio's files that took them), the time taken and the errors.
std::string finished_text(std::uint64_t written, std::uint64_t beside, std::uint64_t failed,
                          std::uint64_t seconds);
// "Уже обработаны ранее и не отправляются повторно ({}): {}."
std::string already_processed_line(const std::vector<std::string>& names);

// An order without frames in album/jpg while `waiting` of them are on the service, for each
// reason nothing comes back yet; "В album\jpg нет JPG-файлов — отправлять нечего." for none.
// "Кадр IMG_3.jpg не отправляется: … не видно, переснят ли он или это правка студии. …"
std::string unsure_frame_line(const std::string& name);
// The run's end when nothing new is there but frames nothing tells apart:
// "Ничего не отправлено: не видно, переснят ли кадр IMG_3.jpg (см. журнал). …"
std::string unsure_frames_text(const std::vector<std::string>& names);
// The same frames beside others: "Кадр IMG_3.jpg не отправляется: не видно, переснят ли он или
// это правка студии. Запустите «Фото детей» …", with a space before it; empty for none.
std::string unsure_frames_sentence(const std::vector<std::string>& names);
std::string nothing_to_send_text(std::uint64_t waiting);
// failure: why the service gave no status, as status_failure_phrase gives it ("сервер ретуши
// не отвечает" when empty).
std::string waiting_unreachable_text(std::uint64_t waiting, const std::string& failure = {});
// in_work: the other waiting frames, neither refused nor failed.
std::string not_fetched_text(std::uint64_t not_fetched, std::uint64_t in_work = 0);
// The text of an order whose `waiting` frames have no result yet, by what the resume just
// before learnt: the service gave no status (failure), some results did not download, or the
// frames are still in work.
std::string waiting_for_results_text(std::uint64_t waiting, const std::string* failure,
                                     std::uint64_t not_fetched);

// After a run's success: "Ещё {} заказа {} результата на сервере — …"
std::string still_waiting_sentence(std::uint64_t waiting);

// The resume of an earlier session.
std::string resumed_done_line(std::uint64_t downloaded);
std::string still_in_work_line(std::uint64_t in_work);
// not_returned: originals that stayed in the reserve.
std::string expired_line(std::uint64_t expired, std::uint64_t repeated,
                         std::uint64_t not_returned = 0);
std::string fetch_given_up_line(const std::string& name, std::uint64_t failures,
                                const std::string& why);
// The tray balloon of a resume that wrote results.
std::string resumed_balloon_text(std::uint64_t downloaded);

// Several refusals of one reason in a reply.
std::string refused_many_line(std::uint64_t refused, const std::string& reason_text);
// "пакет {} из {} отправлен · принято сервером {} · готово {} {}"
std::string status_text(std::uint64_t sent, std::uint64_t packets, std::uint64_t accepted,
                        std::uint64_t ready);
// A run given up after the status requests failed `rounds` times in a row; answered: the
// service gave an HTTP error status rather than no answer; not_returned: originals that stayed
// in the reserve.
std::string status_gave_up_text(const std::string& failure, bool answered, std::uint64_t rounds,
                                std::uint64_t given_up, std::uint64_t not_returned = 0);

// The download of processed photos.
std::string downloading_line(std::uint64_t files);

// The retouch window's line of the order's jobs on the service.
std::string pending_line(std::uint64_t waiting, std::uint64_t in_work);
// " Уже обработано: {} — повторно не отправятся."
std::string processed_part(std::uint64_t processed);

}  // namespace kev::ops::retouch
