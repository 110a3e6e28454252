// Editing the track list: removal and its one-level undo, moves, the context menu's selection
// handling, drops from outside, Escape in the list, adding files through the dialog, the folder
// tooltip, the time label's click, locating the current track and focusing the search.

#include "test_host.hpp"
#include "test_access.hpp"
#include "list_drag.hpp"
#include "frontend.hpp"
#include "stand_in_source.hpp"
#include "source_test_support.hpp"
#include "module/plugin-main.hpp"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <memory>

class EditTracksTest : public QObject {
	Q_OBJECT

	QTemporaryDir dir;
	QStringList files; // T1..T5
	Tracklane *dock = nullptr;
	obs_source_t *source = nullptr;

	QString makeFile(const QString &name, int size = 1000)
	{
		const QString path = dir.filePath(name);
		QFile f(path);
		if (!f.open(QIODevice::WriteOnly))
			qFatal("cannot write %s", qPrintable(path));
		f.write(QByteArray(size, 'x'));
		return path;
	}

	void settle()
	{
		testhost::waitForGraphicsTicks(3);
		QCoreApplication::processEvents();
	}

	QListWidget *list() { return TA::trackList(*dock); }
	QString idAt(int i) { return TA::tracks(*dock)[i].id; }
	QStringList ids() { return sourcetest::trackIds(*dock); }
	QStringList paths() { return sourcetest::trackPaths(*dock); }
	QString selectedId()
	{
		return list()->currentItem() ? list()->currentItem()->data(TrackIdRole).toString() : QString();
	}

	// The ids and paths the source carries in its saved state, in order.
	QStringList savedIds()
	{
		QStringList out;
		for (const QJsonValue &v : sourcetest::stateObject(source).value(QStringLiteral("tracks")).toArray())
			out << v.toObject().value(QStringLiteral("id")).toString();
		return out;
	}
	QString savedCurrent() { return sourcetest::stateObject(source).value(QStringLiteral("current")).toString(); }

	QStringList listIds()
	{
		QStringList out;
		for (int row = 0; row < list()->count(); ++row)
			out << list()->item(row)->data(TrackIdRole).toString();
		return out;
	}

	void selectRows(const QList<int> &rows)
	{
		list()->clearSelection();
		for (int row : rows)
			list()->item(row)->setSelected(true);
	}

	bool rowMarked(int row) { return list()->item(row)->text().startsWith(CurrentTrackMarker); }

	void makeCurrent(int index)
	{
		TA::currentTrackId(*dock) = idAt(index);
		TA::managed(*dock) = true;
		dock->rebuildTrackList(idAt(index));
	}

	// Sends an outside drag of the given URLs through enter, move and drop; returns whether the
	// enter and the drop were accepted.
	QPair<bool, bool> dropFromOutside(const QList<QUrl> &urls)
	{
		QMimeData mime;
		mime.setUrls(urls);
		return dropFromOutside(mime);
	}

	QPair<bool, bool> dropFromOutside(QMimeData &mime)
	{
		QWidget *viewport = list()->viewport();
		const QPoint at = viewport->rect().center();
		QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
		QCoreApplication::sendEvent(viewport, &enter);
		QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
		QCoreApplication::sendEvent(viewport, &move);
		QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
		QCoreApplication::sendEvent(viewport, &drop);
		return {enter.isAccepted() && enter.dropAction() == Qt::CopyAction,
			drop.isAccepted() && drop.dropAction() == Qt::CopyAction};
	}

	// A tooltip request at pos in the list's viewport; true when the event stayed accepted.
	bool askTooltip(const QPoint &pos)
	{
		QWidget *viewport = list()->viewport();
		QHelpEvent help(QEvent::ToolTip, pos, viewport->mapToGlobal(pos));
		QCoreApplication::sendEvent(viewport, &help);
		return help.isAccepted();
	}

	void showDock()
	{
		dock->resize(500, 600);
		dock->show();
		QVERIFY(QTest::qWaitForWindowExposed(dock));
	}

	// The dock shown, as its list's menu needs, and that menu; null if either is missing.
	QMenu *showDockWithMenu()
	{
		dock->resize(400, 600);
		dock->show();
		if (!QTest::qWaitForWindowExposed(dock))
			return nullptr;
		return list()->findChild<QMenu *>(QStringLiteral("playlistMenu"));
	}

	// Another window of the application, standing for OBS's main window, with actions bound to the
	// keys application-wide; each one that fires counts.
	void bindHostKeys(QWidget &mainWindow, const QList<QKeySequence> &hostKeys, int &hostTriggers)
	{
		for (const QKeySequence &keys : hostKeys) {
			auto *action = new QAction(&mainWindow);
			action->setShortcut(keys);
			action->setShortcutContext(Qt::ApplicationShortcut);
			connect(action, &QAction::triggered, this, [&hostTriggers]() { ++hostTriggers; });
			mainWindow.addAction(action);
		}
		mainWindow.show();
	}

	void pressEscape(QWidget *target)
	{
		QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
		QCoreApplication::sendEvent(target, &press);
	}

	// The file dialog is modal: a timer finds it, runs before() while it is open, and then types
	// the file name and accepts, bounded by tries. before() may delete the dialog's parent.
	void acceptFileDialog(const QString &path, const std::function<void()> &before)
	{
		auto *timer = new QTimer;
		auto tries = std::make_shared<int>(0);
		QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, path, before]() {
			QPointer<QFileDialog> dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
			if (!dialog) {
				if (++*tries > 100)
					timer->deleteLater();
				return;
			}
			timer->stop();
			timer->deleteLater();
			if (before)
				before();
			if (!dialog)
				return;
			auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
			if (edit) {
				edit->setText(QStringLiteral("\"%1\"").arg(path));
				static_cast<QDialog *>(dialog.data())->accept();
			} else {
				dialog->reject();
			}
		});
		timer->start(50);
	}

private Q_SLOTS:
	void initTestCase()
	{
		for (int i = 1; i <= 5; ++i)
			files << makeFile(QStringLiteral("T%1.wav").arg(i), 1000 + i);
	}

	void init()
	{
		testfrontend::reset();
		testhost::clearLog();
		dock = new Tracklane(dir.filePath(QStringLiteral("settings.json")), nullptr);
		TA::pollTimer(*dock).stop();
		dock->onCollectionLoaded();
		source = standin::create("media", files);
		dock->bindSource(sourcetest::uuidOf(source));
		TA::sourceUuid(*dock) = sourcetest::uuidOf(source);
		QCOMPARE(paths(), files);
		standin::clearRecords(source);
	}

	void cleanup()
	{
		delete dock;
		dock = nullptr;
		obs_source_remove(source);
		obs_source_release(source);
		source = nullptr;
		testhost::waitForGraphicsTicks(1);
	}

	void removeAndUndoKeepOrderCurrentAndSavedState()
	{
		makeCurrent(2);
		QVERIFY(TA::settleFileProbes(*dock));
		const QStringList all = ids();
		selectRows({1, 3});
		dock->removeSelectedTracks();

		QCOMPARE(ids(), (QStringList{all[0], all[2], all[4]}));
		QCOMPARE(listIds(), ids());
		QCOMPARE(TA::currentTrackId(*dock), all[2]);
		QVERIFY(rowMarked(1));
		QCOMPARE(selectedId(), all[2]); // stands where the first removed track stood
		QCOMPARE(int(TA::removedTracks(*dock).size()), 2);
		QVERIFY(!standin::calls(source).contains(QStringLiteral("stop")));
		QCOMPARE(savedIds(), ids());
		QVERIFY(TA::undoRemoveAction(*dock)->isEnabled());

		dock->undoLastRemoval();
		QCOMPARE(ids(), all);
		QCOMPARE(listIds(), all);
		QCOMPARE(paths(), files);
		QCOMPARE(selectedId(), all[1]);
		QVERIFY(TA::removedTracks(*dock).isEmpty());
		QVERIFY(!TA::undoRemoveAction(*dock)->isEnabled());
		QCOMPARE(savedIds(), all);
		// Sizes come back with the entries rather than being probed anew as unknown.
		QCOMPARE(TA::tracks(*dock)[3].sizeBytes, qint64(1004));

		// A second undo has nothing left to restore.
		dock->undoLastRemoval();
		QCOMPARE(ids(), all);
	}

	// OBS's main window has Undo and Delete as application-wide shortcuts. Qt fires neither of two
	// enabled shortcuts on one key, so the list's own keys must still reach it while it has focus.
	void listKeysWinOverApplicationShortcuts()
	{
		QWidget mainWindow;
		int hostTriggers = 0;
		bindHostKeys(mainWindow, {QKeySequence(QKeySequence::Undo), QKeySequence(Qt::Key_Delete)},
			     hostTriggers);
		showDock();
		dock->activateWindow();
		QVERIFY(QTest::qWaitForWindowActive(dock));
		list()->setFocus();
		QTRY_VERIFY(list()->hasFocus());

		const QStringList all = ids();
		selectRows({1});
		QTest::keyClick(list(), Qt::Key_Delete);
		QCOMPARE(ids(), (QStringList{all[0], all[2], all[3], all[4]}));
		QTest::keyClick(list(), Qt::Key_Z, Qt::ControlModifier);
		QCOMPARE(ids(), all);
		QCOMPARE(hostTriggers, 0);
		dock->hide();
	}

	// OBS's main window binds Ctrl+F (Fit to screen) while a source is selected. Every key the dock
	// binds wins while the focus is inside the dock, not only the list's keys in the list: Find from
	// any control, keypad Delete, and each of the platform's bindings for Undo.
	void everyDockKeyWinsWhileTheFocusIsInTheDock()
	{
		QWidget mainWindow;
		int hostTriggers = 0;
		QList<QKeySequence> hostKeys{QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::Key_Delete)};
		hostKeys += QKeySequence::keyBindings(QKeySequence::Undo);
		bindHostKeys(mainWindow, hostKeys, hostTriggers);
		showDock();
		dock->activateWindow();
		QVERIFY(QTest::qWaitForWindowActive(dock));

		QLineEdit *search = TA::searchEdit(*dock);
		search->setText(QStringLiteral("T"));
		const QList<QWidget *> controls{list(), TA::sourceSelector(*dock), TA::endModeCombo(*dock), search};
		for (QWidget *control : controls) {
			QVERIFY(control->isEnabled());
			control->setFocus();
			QTRY_VERIFY(control->hasFocus());
			search->deselect();
			QTest::keyClick(control, Qt::Key_F, Qt::ControlModifier);
			QVERIFY2(search->hasFocus(), qPrintable(control->objectName()));
			QCOMPARE(search->selectedText(), QStringLiteral("T"));
		}
		search->clear();

		list()->setFocus();
		QTRY_VERIFY(list()->hasFocus());
		const QStringList all = ids();
		selectRows({1});
		QTest::keyClick(list(), Qt::Key_Delete, Qt::KeypadModifier);
		QCOMPARE(ids(), (QStringList{all[0], all[2], all[3], all[4]}));
		for (const QKeySequence &undo : QKeySequence::keyBindings(QKeySequence::Undo)) {
			QTest::keySequence(list(), undo);
			QVERIFY2(ids() == all, qPrintable(undo.toString()));
			selectRows({1});
			QTest::keyClick(list(), Qt::Key_Delete);
			QCOMPARE(int(ids().size()), 4);
		}
		QCOMPARE(hostTriggers, 0);
		dock->hide();
	}

	// OBS's main window binds Copy, Paste, Redo and the other editing keys to its scene items, and a
	// floating dock counts as part of that window: with the focus in the dock they must not reach the
	// host (Ctrl+V would paste a source into the scene on air), and the list still acts on its own.
	void hostEditingKeysStayOutOfTheDock()
	{
		QWidget mainWindow;
		int hostTriggers = 0;
		// OBS binds Redo to Ctrl+Y on every platform, which Qt's Redo does not include on Linux.
		QList<QKeySequence> hostKeys{QKeySequence(Qt::CTRL | Qt::Key_Y)};
		// Its Edit menu's keys for the selected scene items: centre, edit, reset and stretch the
		// transform, copy and paste it, and move the item in the scene's order.
		for (const char *keys : {"Ctrl+D", "Ctrl+E", "Ctrl+R", "Ctrl+S", "Ctrl+Shift+C", "Ctrl+Shift+V",
					 "Ctrl+Up", "Ctrl+Down", "Ctrl+Home", "Ctrl+End"})
			hostKeys += QKeySequence(QString::fromLatin1(keys), QKeySequence::PortableText);
		for (QKeySequence::StandardKey standard : {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste,
							   QKeySequence::Redo, QKeySequence::SelectAll})
			hostKeys += QKeySequence::keyBindings(standard);
		bindHostKeys(mainWindow, hostKeys, hostTriggers);
		showDock();
		dock->activateWindow();
		QVERIFY(QTest::qWaitForWindowActive(dock));

		const QStringList all = ids();
		for (QWidget *control : QList<QWidget *>{list(), TA::sourceSelector(*dock)}) {
			control->setFocus();
			QTRY_VERIFY(control->hasFocus());
			selectRows({1});
			for (const QKeySequence &keys : std::as_const(hostKeys))
				QTest::keySequence(control, keys);
			QVERIFY2(hostTriggers == 0, qPrintable(control->objectName()));
		}
		QCOMPARE(ids(), all);

		list()->setFocus();
		QTRY_VERIFY(list()->hasFocus());
		selectRows({1});
		QTest::keyClick(list(), Qt::Key_A, Qt::ControlModifier);
		QCOMPARE(int(list()->selectedItems().size()), int(all.size()));
		dock->hide();
	}

	void removingTheCurrentTrackStopsAndEmptiesTheSource()
	{
		makeCurrent(2);
		const QStringList all = ids();
		selectRows({2});
		dock->removeSelectedTracks();
		settle();

		QVERIFY(TA::currentTrackId(*dock).isEmpty());
		QVERIFY(standin::calls(source).contains(QStringLiteral("stop")));
		QVERIFY(standin::playlistOf(source).isEmpty());
		QCOMPARE(savedIds(), ids());
		QVERIFY(savedCurrent().isEmpty());
		QCOMPARE(selectedId(), all[3]);

		dock->undoLastRemoval();
		QCOMPARE(ids(), all);
		QVERIFY(TA::currentTrackId(*dock).isEmpty());
		for (int row = 0; row < list()->count(); ++row)
			QVERIFY2(!rowMarked(row), qPrintable(list()->item(row)->text()));
		QVERIFY(standin::playlistOf(source).isEmpty()); // undo leaves the source alone
		QCOMPARE(savedIds(), all);
	}

	void removalEdgeCases()
	{
		const QStringList all = ids();

		// Two removals: undo restores only the second, and at its old place.
		selectRows({0});
		dock->removeSelectedTracks();
		selectRows({2}); // all[3]
		dock->removeSelectedTracks();
		QCOMPARE(ids(), (QStringList{all[1], all[2], all[4]}));
		dock->undoLastRemoval();
		QCOMPARE(ids(), (QStringList{all[1], all[2], all[3], all[4]}));
		QCOMPARE(savedIds(), ids());

		// Hidden selected rows survive a removal made under a filter.
		selectRows({0, 1, 2, 3});
		{
			QLineEdit *search = TA::searchEdit(*dock);
			const bool blocked = search->blockSignals(true);
			search->setText(QStringLiteral("T3"));
			search->blockSignals(blocked);
			for (int row = 0; row < list()->count(); ++row)
				list()->item(row)->setHidden(!list()->item(row)
								      ->data(TrackPathRole)
								      .toString()
								      .contains(QStringLiteral("T3")));
		}
		dock->removeSelectedTracks();
		QCOMPARE(ids(), (QStringList{all[1], all[3], all[4]}));
		TA::searchEdit(*dock)->clear();

		// Removing everything stops the source even with no current track.
		standin::clearRecords(source);
		list()->selectAll();
		dock->removeSelectedTracks();
		settle();
		QVERIFY(ids().isEmpty());
		QCOMPARE(list()->count(), 0);
		QVERIFY(standin::calls(source).contains(QStringLiteral("stop")));
		QVERIFY(savedIds().isEmpty());

		// No removal at all while the dock is suspended.
		dock->undoLastRemoval();
		QCOMPARE(int(ids().size()), 3);
		TA::suspended(*dock) = true;
		list()->selectAll();
		dock->removeSelectedTracks();
		QCOMPARE(int(ids().size()), 3);
		TA::suspended(*dock) = false;
	}

	// Qt moves each row of a multi-row drop with a signal of its own. The list is read back and
	// saved once for the drop, not once per row (which cost seconds on long lists).
	void multiRowDragSavesOnceInTheDroppedOrder()
	{
		showDock();
		const QStringList all = ids();
		selectRows({0, 1, 2});
		const QPoint from = list()->visualItemRect(list()->item(1)).center();
		const QPoint to = list()->visualItemRect(list()->item(4)).bottomLeft() + QPoint(10, -1);

		QStringList savedDuringDrop;
		const auto spy = connect(list()->model(), &QAbstractItemModel::rowsMoved, this,
					 [&]() { savedDuringDrop << savedIds().join(QLatin1Char(',')); });
		dragWithMouse(list(), from, to);
		disconnect(spy);

		const QStringList dropped{all[3], all[4], all[0], all[1], all[2]};
		QCOMPARE(listIds(), dropped);
		QCOMPARE(ids(), dropped);
		QCOMPARE(savedIds(), dropped);
		QVERIFY(savedDuringDrop.size() >= 1);
		for (const QString &saved : std::as_const(savedDuringDrop))
			QCOMPARE(saved, all.join(QLatin1Char(',')));
		dock->hide();
	}

	// The drag runs an event loop of its own, in which tracks are loaded (end modes, hotkeys, remote
	// requests) and the list is rebuilt (Restore, an outside change); Qt drops the rows selected at
	// drop time. The drop moves the dragged track, or nothing when it has left the list.
	void dropMovesTheDraggedTracksWhateverHappenedMeanwhile()
	{
		showDock();
		const QStringList all = ids();
		const QPoint from = list()->visualItemRect(list()->item(0)).center();
		const QPoint to = list()->visualItemRect(list()->item(4)).bottomLeft() + QPoint(10, -1);

		dragWithMouse(list(), from, to, [this, &all]() { dock->loadTrack(all[3], false); });
		const QStringList dropped{all[1], all[2], all[3], all[4], all[0]};
		QCOMPARE(listIds(), dropped);
		QCOMPARE(ids(), dropped);
		QCOMPARE(TA::currentTrackId(*dock), all[3]);
		QVERIFY(rowMarked(2));
		QVERIFY(!list()->item(2)->isSelected()); // the marker moved, the selection did not
		QVERIFY(list()->item(4)->isSelected());
		settle();
		QCOMPARE(savedIds(), dropped);

		// An outside change imports the playlist anew (new ids) while the drag runs: the list
		// handed back first, since a managed source's list outlives outside changes.
		dock->restorePlaylist();
		settle();
		QStringList reversed = files;
		std::reverse(reversed.begin(), reversed.end());
		dragWithMouse(list(), from, to, [this, &reversed]() {
			standin::setPlaylist(source, reversed);
			dock->checkExternalChange(source);
		});
		QCOMPARE(paths(), reversed);
		QCOMPARE(listIds(), ids());
		QCOMPARE(savedIds(), ids());
		dock->hide();
	}

	void movesFollowTheRulesAndSave()
	{
		const QStringList all = ids();
		list()->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
		dock->moveCurrentTrack(+1);
		QCOMPARE(ids(), (QStringList{all[0], all[2], all[1], all[3], all[4]}));
		QCOMPARE(listIds(), ids());
		QCOMPARE(selectedId(), all[1]);
		QCOMPARE(savedIds(), ids());

		TA::moveBottomAction(*dock)->trigger();
		QCOMPARE(ids().last(), all[1]);
		TA::moveTopAction(*dock)->trigger();
		QCOMPARE(ids().first(), all[1]);
		const QStringList ordered = ids();
		dock->moveCurrentTrack(-1); // already first
		QCOMPARE(ids(), ordered);

		// Refused with several rows selected.
		selectRows({1, 2});
		list()->setCurrentRow(1, QItemSelectionModel::NoUpdate);
		dock->updateTransportControls();
		QVERIFY(!TA::moveDownAction(*dock)->isEnabled());
		dock->moveCurrentTrack(+1);
		QCOMPARE(ids(), ordered);

		// Refused while a search text is active.
		TA::searchEdit(*dock)->setText(QStringLiteral("T"));
		list()->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
		dock->updateTransportControls();
		QVERIFY(!TA::moveDownAction(*dock)->isEnabled());
		dock->moveCurrentTrack(+1);
		QCOMPARE(ids(), ordered);
		QCOMPARE(savedIds(), ordered);
	}

	void contextMenuKeepsOrReplacesTheSelection()
	{
		QMenu *menu = showDockWithMenu();
		QVERIFY(menu);

		selectRows({1, 2, 3});
		list()->setCurrentRow(1, QItemSelectionModel::NoUpdate);
		const QPoint onThird = list()->visualItemRect(list()->item(3)).center();
		dock->showTrackContextMenu(onThird);
		QVERIFY(menu->isVisible());
		menu->hide();
		QCOMPARE(list()->selectedItems().size(), 3);
		QCOMPARE(list()->currentRow(), 3);
		QVERIFY(TA::removeAction(*dock)->isEnabled());
		QVERIFY(!TA::moveUpAction(*dock)->isEnabled());

		const QPoint onFirst = list()->visualItemRect(list()->item(0)).center();
		dock->showTrackContextMenu(onFirst);
		menu->hide();
		QCOMPARE(list()->selectedItems().size(), 1);
		QCOMPARE(list()->currentRow(), 0);
		QVERIFY(TA::moveDownAction(*dock)->isEnabled());

		const QPoint below = list()->visualItemRect(list()->item(4)).bottomLeft() + QPoint(5, 20);
		QVERIFY(list()->viewport()->rect().contains(below));
		dock->showTrackContextMenu(below);
		menu->hide();
		QVERIFY(list()->selectedItems().isEmpty());
		QVERIFY(!TA::removeAction(*dock)->isEnabled());
		dock->hide();
	}

	// The menu stays open while the host goes on. A collection switch and back meanwhile
	// rebuilds the list with other rows selected; Remove chosen then must not take the track on
	// air instead of the row the menu was opened on.
	void contextMenuGoesWithTheListItWasOpenedFor()
	{
		makeCurrent(0);
		QMenu *menu = showDockWithMenu();
		QVERIFY(menu);

		const QStringList all = ids();
		dock->showTrackContextMenu(list()->visualItemRect(list()->item(2)).center());
		QVERIFY(menu->isVisible());
		dock->resetBinding(); // the host's collection switch
		dock->onCollectionLoaded();
		dock->bindSource(sourcetest::uuidOf(source));
		QCOMPARE(ids(), all);
		QVERIFY2(!menu->isVisible(), "the menu outlived the list it was opened for");
		menu->hide();
		dock->hide();
	}

	// A track ending while the menu is open makes the next one current, and the marker moves to
	// it; Remove chosen then takes the row the menu was opened on, not the track on air.
	void contextMenuKeepsItsRowWhenTheNextTrackStarts()
	{
		makeCurrent(0);
		QMenu *menu = showDockWithMenu();
		QVERIFY(menu);

		const QString chosen = idAt(3);
		const QString next = idAt(1);
		dock->showTrackContextMenu(list()->visualItemRect(list()->item(3)).center());
		QVERIFY(menu->isVisible());
		TA::currentTrackId(*dock) = next;
		dock->markCurrentTrack(next, idAt(0));
		QVERIFY(rowMarked(1));
		menu->findChild<QAction *>(QStringLiteral("remove"))->trigger();
		menu->hide();
		dock->hide();
		QVERIFY(!ids().contains(chosen));
		QVERIFY2(ids().contains(next), "Remove took the track that had just started");
	}

	// A source the dock does not manage, changed outside while the menu is open, brings in a list
	// of its own with new ids: the menu opened over the old one must not act on one of the new rows.
	void contextMenuGoesWithTheListAnOutsideChangeReplaced()
	{
		QMenu *menu = showDockWithMenu();
		QVERIFY(menu);

		const QStringList before = ids();
		dock->showTrackContextMenu(list()->visualItemRect(list()->item(2)).center());
		QVERIFY(menu->isVisible());
		QStringList reversed = files;
		std::reverse(reversed.begin(), reversed.end());
		standin::setPlaylist(source, reversed);
		dock->checkExternalChange(source);
		QCOMPARE(paths(), reversed);
		QVERIFY(ids() != before);
		QVERIFY2(!menu->isVisible(), "the menu outlived the list it was opened for");
		menu->hide();
		dock->hide();
	}

	void dropsFromOutsideAppendOnlyRegularFiles()
	{
		const QString extraA = makeFile(QStringLiteral("dropA.wav"));
		const QString extraB = makeFile(QStringLiteral("dropB.wav"));
		QDir(dir.path()).mkpath(QStringLiteral("folder"));
		const QString folder = dir.filePath(QStringLiteral("folder"));
		TA::searchEdit(*dock)->setText(QStringLiteral("T1"));

		const auto [entered, dropped] = dropFromOutside(
			{QUrl::fromLocalFile(extraB), QUrl::fromLocalFile(folder),
			 QUrl(QStringLiteral("http://example.com/a.mp3")), QUrl::fromLocalFile(extraA)});
		QVERIFY(entered);
		QVERIFY(dropped);
		QCOMPARE(paths(), files + QStringList({extraB, extraA}));
		QCOMPARE(selectedId(), idAt(6));
		QVERIFY(TA::searchEdit(*dock)->text().isEmpty());
		QCOMPARE(savedIds(), ids());
		QVERIFY(standin::calls(source).isEmpty()); // appending does not touch playback

		// A folder alone is welcome on enter but adds nothing.
		const auto [folderEntered, folderDropped] = dropFromOutside({QUrl::fromLocalFile(folder)});
		QVERIFY(folderEntered);
		QVERIFY(!folderDropped);
		QCOMPARE(int(ids().size()), 7);

		// Rows dragged from another view (OBS's scene list, say) carry no track. A filter turns
		// the list's own dragging off, which must not make it take them in as rows.
		QListWidget otherView;
		otherView.addItem(QStringLiteral("Scene 2"));
		std::unique_ptr<QMimeData> rows(otherView.model()->mimeData({otherView.model()->index(0, 0)}));
		TA::searchEdit(*dock)->setText(QStringLiteral("T2"));
		const auto [rowsEntered, rowsDropped] = dropFromOutside(*rows);
		QVERIFY(!rowsEntered);
		QVERIFY(!rowsDropped);
		QCOMPARE(list()->count(), 7);
		TA::searchEdit(*dock)->clear();
		dock->moveCurrentTrack(1);
		QCOMPARE(int(ids().size()), 7);
		QCOMPARE(savedIds(), ids());

		// Nothing is taken while suspended.
		TA::suspended(*dock) = true;
		const auto [suspendedEntered, suspendedDropped] = dropFromOutside({QUrl::fromLocalFile(extraA)});
		TA::suspended(*dock) = false;
		QVERIFY(!suspendedEntered);
		QVERIFY(!suspendedDropped);
		QCOMPARE(int(ids().size()), 7);
	}

	void escapeClearsSearchUnlessTheHostBindsIt()
	{
		QLineEdit *search = TA::searchEdit(*dock);
		search->setText(QStringLiteral("T2"));
		pressEscape(search);
		QVERIFY(search->text().isEmpty());
		for (int row = 0; row < list()->count(); ++row)
			QVERIFY(!list()->item(row)->isHidden());

		// With Shift held the key is not taken.
		search->setText(QStringLiteral("T2"));
		QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier);
		QCoreApplication::sendEvent(search, &shifted);
		QCOMPARE(search->text(), QStringLiteral("T2"));

		const obs_hotkey_id hotkey = obs_hotkey_register_frontend(
			"tracklane.test.escape", "Escape test", [](void *, obs_hotkey_id, obs_hotkey_t *, bool) {},
			nullptr);
		obs_key_combination_t combo = {};
		combo.key = OBS_KEY_ESCAPE;
		combo.modifiers = 0;
		obs_hotkey_load_bindings(hotkey, &combo, 1);

		pressEscape(list());
		const QString afterBound = search->text();
		obs_hotkey_unregister(hotkey);
		QCOMPARE(afterBound, QStringLiteral("T2"));

		pressEscape(list());
		QVERIFY(search->text().isEmpty());
	}

	void sizeColumnTooltipShowsTheFolder()
	{
		const QString odd = dir.path() + QStringLiteral("/line\nbreak\ttab & <b>");
		QString deep = dir.path();
		for (int i = 0; i < 40; ++i)
			deep += QStringLiteral("/segment-with-a-fairly-long-name-%1").arg(i);
		// The paths need not exist: the tooltip names the folder a path points into.
		TA::tracks(*dock)
			<< TrackEntry{newTrackId(), odd + QStringLiteral("/x.wav"), SizeMissing}
			<< TrackEntry{newTrackId(),
				      QStringLiteral("https://user:secret@example.com/music/set/t.mp3?x=1#f"),
				      SizeNotLocal}
			<< TrackEntry{newTrackId(), deep + QStringLiteral("/y.wav"), SizeMissing}
			<< TrackEntry{newTrackId(), dir.path() + QStringLiteral(u"/abc\u202Eevil/z.wav"), SizeMissing};
		dock->rebuildTrackList(QString());
		showDock();

		const auto sizePoint = [this](int row) {
			const QRect r = list()->visualItemRect(list()->item(row));
			return QPoint(r.right() - 12, r.center().y());
		};
		const auto tip = [](const QString &text) {
			return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text);
		};

		QVERIFY(askTooltip(sizePoint(0)));
		QVERIFY(QToolTip::isVisible());
		QCOMPARE(QToolTip::text(), tip(QDir::toNativeSeparators(dir.path())));

		// One line, and markup in a folder name is shown as text.
		QVERIFY(askTooltip(sizePoint(5)));
		QCOMPARE(QToolTip::text(), tip(dir.path() + QStringLiteral("/line break tab &amp; &lt;b&gt;")));

		// A URL shows where it points, without its file, query, fragment or password.
		QVERIFY(askTooltip(sizePoint(6)));
		QCOMPARE(QToolTip::text(), tip(QStringLiteral("https://user@example.com/music/set/")));

		// Wider than the screen: both ends stay, the middle goes.
		QVERIFY(askTooltip(sizePoint(7)));
		const QString tipStart = tip(QString()).chopped(4);
		QString inner = QToolTip::text();
		QVERIFY(inner.startsWith(tipStart) && inner.endsWith(QStringLiteral("</p>")));
		inner = inner.mid(tipStart.size()).chopped(4);
		QVERIFY2(inner.contains(QChar(0x2026)), qPrintable(inner));
		QVERIFY(inner.startsWith(dir.path() + QStringLiteral("/segment-with")));
		QVERIFY(inner.endsWith(QStringLiteral("/segment-with-a-fairly-long-name-39")));
		const QPoint global = list()->viewport()->mapToGlobal(sizePoint(7));
		QScreen *screen = QGuiApplication::screenAt(global);
		QVERIFY(screen);
		QVERIFY(QFontMetrics(QToolTip::font()).horizontalAdvance(inner) <=
			screen->availableGeometry().width() - 48);

		// A bidirectional control does not turn the rest of the folder round.
		QVERIFY(askTooltip(sizePoint(8)));
		QCOMPARE(QToolTip::text(), tip(dir.path() + QStringLiteral("/abc evil")));

		// Over the number or the name of a row there is none.
		QToolTip::hideText();
		QTRY_VERIFY(!QToolTip::isVisible());
		const QRect first = list()->visualItemRect(list()->item(0));
		for (const QPoint &p : {first.topLeft() + QPoint(4, first.height() / 2), first.center()}) {
			QVERIFY(!askTooltip(p));
			QVERIFY(!QToolTip::isVisible());
		}
		dock->hide();
	}

	void timeLabelClickTogglesAndIsRemembered()
	{
		showDock();
		QLabel *label = TA::timeLabel(*dock);
		const QString settings = dir.filePath(QStringLiteral("settings.json"));
		const bool before = TA::showRemainingTime(*dock);
		const auto release = [label](const QPointF &pos, Qt::MouseButton button) {
			QMouseEvent event(QEvent::MouseButtonRelease, pos, label->mapToGlobal(pos), button,
					  Qt::NoButton, Qt::NoModifier);
			QCoreApplication::sendEvent(label, &event);
		};

		// Half a pixel short of the right edge rounds to outside; the right button never counts.
		QFile::remove(settings);
		release(QPointF(label->width() - 0.5, 1), Qt::LeftButton);
		release(QPointF(label->width() / 2.0, 1), Qt::RightButton);
		QCOMPARE(TA::showRemainingTime(*dock), before);
		QVERIFY(!QFile::exists(settings));

		release(QPointF(label->width() - 0.6, 1), Qt::LeftButton);
		QCOMPARE(TA::showRemainingTime(*dock), !before);
		QFile file(settings);
		QVERIFY(file.open(QIODevice::ReadOnly));
		QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("remainingTime")),
			 QJsonValue(!before));
		file.close();

		Tracklane restarted(settings, nullptr);
		TA::pollTimer(restarted).stop();
		QCOMPARE(TA::showRemainingTime(restarted), !before);
		dock->hide();
	}

	void locateShowsTheCurrentTrackAndSearchTakesFocus()
	{
		showDock();
		QLineEdit *search = TA::searchEdit(*dock);
		search->setText(QStringLiteral("T1"));
		dock->locateCurrentTrack(); // nothing is current
		QCOMPARE(search->text(), QStringLiteral("T1"));
		search->clear();

		makeCurrent(3);
		search->setText(QStringLiteral("T1"));
		QVERIFY(list()->item(3)->isHidden());
		selectRows({0});
		list()->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
		search->setFocus();
		dock->showMessage(QStringLiteral("earlier problem"));

		dock->locateCurrentTrack();
		QVERIFY(search->text().isEmpty());
		for (int row = 0; row < list()->count(); ++row)
			QVERIFY(!list()->item(row)->isHidden());
		QCOMPARE(list()->currentRow(), 3);
		QCOMPARE(list()->selectedItems(), QList<QListWidgetItem *>{list()->item(3)});
		QCOMPARE(dock->focusWidget(), list());
		QVERIFY(TA::messageLabel(*dock)->isHidden());

		search->setText(QStringLiteral("abc"));
		search->setCursorPosition(1);
		dock->focusSearch();
		QCOMPARE(dock->focusWidget(), search);
		QCOMPARE(search->selectedText(), QStringLiteral("abc"));
		dock->hide();
	}

	void dialogAddsPickedFilesUnlessTheSourceChanged()
	{
		const QString picked = makeFile(QStringLiteral("picked.wav"));
		dock->resize(400, 600);
		dock->show();

		acceptFileDialog(picked, nullptr);
		dock->addFilesFromDialog();
		QCOMPARE(paths().last(), picked);
		QCOMPARE(int(ids().size()), 6);
		QCOMPARE(selectedId(), idAt(5));
		QCOMPARE(savedIds(), ids());

		// Bound to another source while the dialog was open: the pick is dropped.
		obs_source_t *other = standin::create("other", {});
		const QString otherUuid = sourcetest::uuidOf(other);
		acceptFileDialog(picked, [this, otherUuid]() { dock->bindSource(otherUuid); });
		dock->addFilesFromDialog();
		QVERIFY(ids().isEmpty());
		QVERIFY(!sourcetest::stateObject(other).value(QStringLiteral("tracks")).toArray().contains(picked));
		QCOMPARE(int(sourcetest::stateObject(other).value(QStringLiteral("tracks")).toArray().size()), 0);
		dock->bindSource(sourcetest::uuidOf(source));
		QCOMPARE(int(ids().size()), 6);
		obs_source_remove(other);
		obs_source_release(other);
		dock->hide();
	}

	// The dialog's event loop runs whatever the host does meanwhile. A collection switch there
	// must find the source released by the dock, so that the host can free it; and a dock deleted
	// there (OBS exiting) must not be touched once the dialog returns.
	void dialogHoldsNoSourceAndOutlivesNoDock()
	{
		const QString picked = makeFile(QStringLiteral("picked.wav"));
		dock->resize(400, 600);
		dock->show();

		obs_weak_source_t *weak = obs_source_get_weak_source(source);
		bool freedWhileOpen = false;
		acceptFileDialog(picked, [this, weak, &freedWhileOpen]() {
			dock->resetBinding(); // the host's collection change
			obs_source_remove(source);
			obs_source_release(source);
			source = nullptr;
			QVERIFY(testhost::waitForDestroyQueue());
			freedWhileOpen = obs_weak_source_expired(weak);
		});
		dock->addFilesFromDialog();
		obs_weak_source_release(weak);
		QVERIFY2(freedWhileOpen, "the source outlived the collection while the dialog was open");
		QVERIFY(ids().isEmpty());

		source = standin::create("media", files);
		dock->onCollectionLoaded();
		dock->bindSource(sourcetest::uuidOf(source));
		QCOMPARE(paths(), files);
		Tracklane *doomed = dock;
		acceptFileDialog(picked, [this]() {
			delete dock;
			dock = nullptr;
		});
		doomed->addFilesFromDialog();
		QVERIFY(!dock);
		QVERIFY(!QApplication::activeModalWidget());
		QCOMPARE(sourcetest::stateObject(source).value(QStringLiteral("tracks")).toArray().size(),
			 qsizetype(5));
	}
};

TRACKLANE_TEST_MAIN(EditTracksTest)
#include "test_edit_tracks.moc"
